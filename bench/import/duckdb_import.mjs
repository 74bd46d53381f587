// Reads one CSV or JSON-lines file with DuckDB and writes it out as JSON lines:
// the comparison side of the import benchmark. Prints the elapsed milliseconds.
// Usage: node duckdb_import.mjs csv|jsonl INPUT OUTPUT
import { DuckDBInstance } from '@duckdb/node-api';

const [format, input, output] = process.argv.slice(2);
const quote = (s) => "'" + s.replaceAll("'", "''") + "'";
const reader = format === 'csv'
  ? `read_csv(${quote(input)}, header = true, all_varchar = true)`
  : `read_json(${quote(input)}, format = 'newline_delimited')`;

const started = process.hrtime.bigint();
const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
const connection = await instance.connect();
await connection.run(`COPY (SELECT * FROM ${reader}) TO ${quote(output)} (FORMAT json)`);
connection.closeSync();
const elapsed = Number(process.hrtime.bigint() - started) / 1e6;
console.log(elapsed.toFixed(3));
