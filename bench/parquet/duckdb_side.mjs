// The DuckDB side of the Parquet benchmark.
//   node duckdb_side.mjs make FILE         writes the 100,000-row benchmark file (about 50 MiB)
//   node duckdb_side.mjs read FILE N OUT   reads every row N times with DuckDB's own
//                                          COPY (SELECT * FROM read_parquet(FILE)) TO OUT
//                                          (FORMAT json), on one thread, and prints the
//                                          best time in milliseconds
import { DuckDBInstance } from '@duckdb/node-api';

const [mode, file, times] = process.argv.slice(2);
const db = await (await DuckDBInstance.create(':memory:', { threads: '1' })).connect();

if (mode === 'make') {
  await db.run(`COPY (
    SELECT 1700000000000 + i * 250 AS ts_ms,
           'venue_' || (i % 5)::VARCHAR AS venue,
           'market-' || (i % 997)::VARCHAR AS market,
           ((i % 100000) / 1000.0)::DECIMAL(18,8) AS price,
           (i % 1000) / 8.0 AS size,
           CASE WHEN i % 2 = 0 THEN 'bid' ELSE 'ask' END AS side,
           CASE WHEN i % 10 = 0 THEN NULL ELSE [i % 7, i % 11, i % 13] END AS levels,
           concat_ws('', ${Array.from({ length: 15 }, (_, k) => `md5((i * 31 + ${k})::VARCHAR)`).join(', ')}) AS note,
           left(md5(i::VARCHAR), 16) AS tag
    FROM range(100000) r(i)
  ) TO '${file}' (FORMAT parquet, COMPRESSION 'snappy', ROW_GROUP_SIZE 25000)`);
  process.exit(0);
}

// Native reading and writing inside DuckDB, as the import benchmark measures it:
// no JavaScript object is built.
const quote = (t) => "'" + t.replaceAll("'", "''") + "'";
const [, , , out] = process.argv.slice(2);
let best = Infinity;
for (let n = 0; n < Number(times || 3); n++) {
  const start = process.hrtime.bigint();
  await db.run(`COPY (SELECT * FROM read_parquet(${quote(file)})) TO ${quote(out)} (FORMAT json)`);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  best = Math.min(best, ms);
}
const rows = Number((await db.runAndReadAll(`SELECT count(*) FROM read_json(${quote(out)})`)).getRows()[0][0]);
console.log(JSON.stringify({ rows, best_ms: best }));
