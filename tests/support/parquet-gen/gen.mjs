// Writes the Parquet fixtures of the reader's tests (and of the export's
// judgement of originals) with two independent writers (DuckDB and the Rust
// writer inside parquet-wasm), each beside the rows the reader must give, one
// compact JSON object per line.
//   cd tests/support/parquet-gen && npm install && node gen.mjs
import { DuckDBInstance } from '@duckdb/node-api';
import * as arrow from 'apache-arrow';
import * as pw from 'parquet-wasm/node';
import { readFileSync, writeFileSync, mkdirSync, rmSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { patchFooterInt } from './thrift_patch.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '..', '..', 'fixtures', 'parquet');
mkdirSync(out, { recursive: true });

const db = await (await DuckDBInstance.create(':memory:')).connect();
await db.run("SET TimeZone = 'UTC'");

async function duck(name, select, opts) {
  const file = join(out, `${name}.parquet`);
  await db.run(`COPY (${select}) TO '${file}' (FORMAT parquet, ${opts})`);
  return file;
}

const writeExpected = (name, lines) => writeFileSync(join(out, `${name}.expected.jsonl`), lines.join('\n') + '\n');

// --- Flat values: every type of the value table, under every codec and page version.
const valuesSql = `SELECT * FROM (VALUES
 (1, true, (-128)::TINYINT, (-32768)::SMALLINT, (-2147483648)::INTEGER, (-9223372036854775808)::BIGINT,
  255::UTINYINT, 65535::USMALLINT, 4294967295::UINTEGER, 18446744073709551615::UBIGINT,
  0.1::FLOAT, 0.1::DOUBLE, (-0.005)::DECIMAL(9,3), 12345::DECIMAL(18,0),
  (-12345678901234567890.1234567890)::DECIMAL(38,10), 'héllo', '\\x00\\xFF\\x10'::BLOB,
  DATE '2024-01-31', TIME '09:30:00.25', TIMESTAMP '2024-01-31 09:30:00.25',
  TIMESTAMP_MS '2024-01-31 09:30:00.25', TIMESTAMPTZ '2024-01-31 09:30:00.25+00'),
 (2, false, 127::TINYINT, 32767::SMALLINT, 2147483647::INTEGER, 9223372036854775807::BIGINT,
  0::UTINYINT, 0::USMALLINT, 0::UINTEGER, 0::UBIGINT,
  'NaN'::FLOAT, 'inf'::DOUBLE, 123.456::DECIMAL(9,3), 0::DECIMAL(18,0),
  0.0000000001::DECIMAL(38,10), '', ''::BLOB,
  DATE '1969-12-31', TIME '23:59:59.999999', TIMESTAMP '1969-12-31 23:59:59.999999',
  TIMESTAMP_MS '1969-12-31 23:59:59.999', TIMESTAMPTZ '1970-01-01 00:00:00+00'),
 (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL),
 (4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  -1.5::FLOAT, 1e20::DOUBLE, NULL, NULL, NULL, NULL, NULL, DATE '0001-01-01', TIME '00:00:00',
  NULL, NULL, NULL),
 (5, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  16777216::FLOAT, 1e-7::DOUBLE, NULL, NULL, NULL, NULL, NULL, DATE '9999-12-31', NULL,
  NULL, NULL, NULL),
 (6, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  '-inf'::FLOAT, '-0.0'::DOUBLE, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)
) t(id, b, i8, i16, i32, i64, u8, u16, u32, u64, f32, f64, dec9, dec18, dec38, s, bin, d, t,
    ts, ts_ms, tstz)`;
const nulls = (keys) => Object.fromEntries(keys.map((k) => [k, 'null']));
const valueKeys = ['b', 'bin', 'd', 'dec18', 'dec38', 'dec9', 'f32', 'f64', 'i16', 'i32', 'i64',
  'i8', 's', 't', 'ts', 'ts_ms', 'tstz', 'u16', 'u32', 'u64', 'u8'];
const row = (id, fields) => {
  const all = { ...nulls(valueKeys), ...fields, id: String(id) };
  return '{' + Object.keys(all).sort().map((k) => `${JSON.stringify(k)}:${all[k]}`).join(',') + '}';
};
const valuesExpected = [
  row(1, { b: 'true', i8: '-128', i16: '-32768', i32: '-2147483648', i64: '-9223372036854775808',
    u8: '255', u16: '65535', u32: '4294967295', u64: '18446744073709551615',
    f32: '0.10000000149011612', f64: '0.1', dec9: '"-0.005"', dec18: '"12345."',
    dec38: '"-12345678901234567890.1234567890"', s: '"héllo"', bin: '"AP8Q"', d: '"2024-01-31"',
    t: '"09:30:00.250000"', ts: '"2024-01-31 09:30:00.250000 +00:00"',
    ts_ms: '"2024-01-31 09:30:00.250 +00:00"', tstz: '"2024-01-31 09:30:00.250000 +00:00"' }),
  row(2, { b: 'false', i8: '127', i16: '32767', i32: '2147483647', i64: '9223372036854775807',
    u8: '0', u16: '0', u32: '0', u64: '0', dec9: '"123.456"', dec18: '"0."',
    dec38: '"0.0000000001"', s: '""', bin: '""', d: '"1969-12-31"', t: '"23:59:59.999999"',
    ts: '"1969-12-31 23:59:59.999999 +00:00"', ts_ms: '"1969-12-31 23:59:59.999 +00:00"',
    tstz: '"1970-01-01 00:00:00.000000 +00:00"' }),
  row(3, {}),
  row(4, { f32: '-1.5', f64: '1e20', d: '"0001-01-01"', t: '"00:00:00.000000"' }),
  row(5, { f32: '16777216.0', f64: '1e-7', d: '"9999-12-31"' }),
  row(6, { f64: '-0.0' }),
];
writeExpected('values', valuesExpected);
for (const codec of ['uncompressed', 'snappy', 'gzip', 'zstd']) {
  for (const version of ['V1', 'V2']) {
    await duck(`values_${codec}_${version.toLowerCase()}`, valuesSql,
      `COMPRESSION '${codec}', PARQUET_VERSION '${version}'`);
  }
}

// --- Nested groups, lists (with nulls, empty lists, lists of lists) and maps.
const nestedSql = `SELECT * FROM (VALUES
 (1, {'a': 1, 'b': 'x', 'inner': {'c': 2.5}}, [1, NULL, 3], [{'x': 1}, {'x': NULL}],
  [[1, 2], [], NULL, [3]], MAP {1: 'one', -2: 'minus'}, MAP {'k': [1, 2]}),
 (2, NULL, [], [], [], MAP {}, NULL),
 (3, {'a': NULL, 'b': NULL, 'inner': NULL}, NULL, NULL, NULL, NULL, MAP {'z': NULL, 'a': []})
) t(id, st, li, lst, ll, m, ms)`;
writeExpected('nested', [
  '{"id":1,"li":[1,null,3],"ll":[[1,2],[],null,[3]],"lst":[{"x":1},{"x":null}],"m":{"-2":"minus","1":"one"},"ms":{"k":[1,2]},"st":{"a":1,"b":"x","inner":{"c":"2.5"}}}',
  '{"id":2,"li":[],"ll":[],"lst":[],"m":{},"ms":null,"st":null}',
  '{"id":3,"li":null,"ll":null,"lst":null,"m":null,"ms":{"a":[],"z":null},"st":{"a":null,"b":null,"inner":null}}',
]);
for (const version of ['V1', 'V2']) {
  await duck(`nested_${version.toLowerCase()}`, nestedSql, `COMPRESSION 'snappy', PARQUET_VERSION '${version}'`);
}

// --- Many rows over several row groups and pages: RLE and bit-packed runs, dictionaries.
const seriesSql = `SELECT i::INTEGER AS i, 'k' || (i % 7)::VARCHAR AS k,
  CASE WHEN i % 3 = 0 THEN NULL ELSE i / 8 END AS x,
  CASE WHEN i % 5 = 0 THEN NULL ELSE repeat('v', (i % 11)::INTEGER) END AS v
  FROM range(5000) r(i)`;
const fmt = (x) => (Number.isInteger(x) ? `${x}.0` : String(x));
const series = [];
for (let i = 0; i < 5000; i++) {
  series.push(`{"i":${i},"k":"k${i % 7}","v":${i % 5 === 0 ? 'null' : `"${'v'.repeat(i % 11)}"`},"x":${i % 3 === 0 ? 'null' : fmt(i / 8)}}`);
}
writeExpected('series', series);
for (const version of ['V1', 'V2']) {
  await duck(`series_${version.toLowerCase()}`, seriesSql,
    `COMPRESSION 'zstd', PARQUET_VERSION '${version}', ROW_GROUP_SIZE 2048`);
}

// --- Budget boundaries: 100,000 rows pass; stated sizes patched into the footer.
await duck('rows_100000', 'SELECT (i % 3)::INTEGER AS n FROM range(100000) r(i)', "COMPRESSION 'zstd'");
const small = await duck('budget_base', 'SELECT 7::INTEGER AS n', "COMPRESSION 'uncompressed'");
const base = readFileSync(small);
rmSync(small);
writeFileSync(join(out, 'rows_100001.parquet'), patchFooterInt(base, [3], 100001n));
writeFileSync(join(out, 'uncompressed_104857600.parquet'), patchFooterInt(base, [4, 0, 2], 104857600n));
writeFileSync(join(out, 'uncompressed_104857601.parquet'), patchFooterInt(base, [4, 0, 2], 104857601n));
writeExpected('budget_base', ['{"n":7}']);

// --- Footer key/value metadata, as DuckDB writes it on request: one file holding a
// key-shaped secret beside an ordinary pair, one whose pairs are clean (a JSON value among them).
const footerSql = "SELECT * FROM (VALUES ('book', '0.40'), ('trade', '0.41')) t(kind, price)";
await duck('footer_kv_secret', footerSql,
  "COMPRESSION 'uncompressed', KV_METADATA {api_key: 'S-footer-api-key', origin: 'lab'}");
await duck('footer_kv_clean', footerSql,
  "COMPRESSION 'uncompressed', KV_METADATA {origin: 'lab', layout: '{\"columns\":[\"kind\",\"price\"]}'}");
writeExpected('footer_kv', ['{"kind":"book","price":"0.40"}', '{"kind":"trade","price":"0.41"}']);

// --- Parts of a file that its rows do not show, for the export's judgement of
// originals: BLOB bytes that are a JSON text naming an API key (the rows show
// them as Base64), a file without rows whose column is named like a secret.
await duck('blob_json_secret',
  `SELECT * FROM (VALUES ('book', '{"api_key":"S-blob-api-key"}'::BLOB)) t(kind, payload)`,
  "COMPRESSION 'uncompressed'");
await duck('no_rows_secret_name',
  `SELECT 'book' AS kind, 0.4::DOUBLE AS "password=S-column-name" WHERE false`, "COMPRESSION 'uncompressed'");
// A clean file whose columns are named as the flags that redaction keeps.
await duck('flags_clean', "SELECT 'book' AS kind, true AS has_credential, 5 AS max_reward_per_account",
  "COMPRESSION 'uncompressed'");

// --- Clean files that researchers write every day, which the export's
// judgement must let travel: wide decimals (DuckDB writes DECIMAL(38,2), and
// SUM() over any decimal, as 16 bytes: 0.92 is unscaled 92, the byte 0x5C),
// raw SHA-256 digests and 16-byte identifiers, and notes with an apostrophe
// after a brace, a Windows path and a regular expression.
await duck('decimals_clean', `SELECT (i * 0.01)::DECIMAL(38,2) AS price,
  SUM((i * 0.01)::DECIMAL(9,2)) OVER (ORDER BY i ROWS UNBOUNDED PRECEDING) AS total
  FROM range(1, 10000) r(i)`, "COMPRESSION 'zstd'");
await duck('digests_clean', `SELECT i::INTEGER AS n, unhex(sha256('row ' || i)) AS digest,
  unhex(md5('row ' || i)) AS id16, md5('row ' || i)::UUID AS uid,
  ['Funding {8h} doesn''t apply', '{x} isn''t', 'C:\\data\\books.csv', '^\\d+\\.\\d{2}$'][i % 4 + 1] AS note
  FROM range(1000) r(i)`, "COMPRESSION 'zstd'");
// A map whose key is a BLOB naming an API key: the rows show the key as Base64.
await duck('map_blob_key_secret', "SELECT 'book' AS kind, MAP {'apikey'::BLOB: 'S-map-blob-key'} AS m",
  "COMPRESSION 'uncompressed'");

// --- The Rust writer: encodings and types DuckDB does not write.
const f16 = new arrow.Float16();
const utc = (unit) => new arrow.Timestamp(unit, 'UTC');
const table = new arrow.Table({
  flag: arrow.vectorFromArray([true, false, null, true, true], new arrow.Bool()),
  s: arrow.vectorFromArray(['apple', 'applesauce', 'apply', null, 'banana'], new arrow.Utf8()),
  f32: arrow.vectorFromArray([0.1, -2.5, null, 3, 1e-7], new arrow.Float32()),
  f64: arrow.vectorFromArray([0.1, -2.5, null, 3, 1e-7], new arrow.Float64()),
  i64: arrow.vectorFromArray([1n, -9223372036854775808n, 5n, 9223372036854775807n, 0n], new arrow.Int64()),
  u64: arrow.vectorFromArray([18446744073709551615n, 0n, null, 1n, 2n], new arrow.Uint64()),
  i32: arrow.vectorFromArray([5, -5, null, 2147483647, -2147483648], new arrow.Int32()),
  h: arrow.vectorFromArray([1.5, 0.0999755859375, null, 65504, -0], f16),
  t32: arrow.vectorFromArray([34200250, 0, null, 86399999, 1], new arrow.TimeMillisecond()),
  bin: arrow.vectorFromArray([new Uint8Array([1, 2, 3]), new Uint8Array([]), null, new Uint8Array([255]), new Uint8Array([0, 0])], new arrow.Binary()),
  day: arrow.vectorFromArray([Date.UTC(2024, 0, 31), 0, null, Date.UTC(1969, 11, 31), Date.UTC(9999, 11, 31)].map((t) => (t === null ? null : new Date(t))), new arrow.DateDay()),
  tsm: arrow.vectorFromArray([1706693400250, 0, null, -1, 1], utc(arrow.TimeUnit.MILLISECOND)),
});
const ipc = arrow.tableToIPC(table, 'stream');
writeExpected('arrow', [
  '{"bin":"AQID","day":"2024-01-31","f32":0.10000000149011612,"f64":0.1,"flag":true,"h":1.5,"i32":5,"i64":1,"s":"apple","t32":"09:30:00.250","tsm":"2024-01-31 09:30:00.250 +00:00","u64":18446744073709551615}',
  '{"bin":"","day":"1970-01-01","f32":-2.5,"f64":-2.5,"flag":false,"h":0.0999755859375,"i32":-5,"i64":-9223372036854775808,"s":"applesauce","t32":"00:00:00.000","tsm":"1970-01-01 00:00:00.000 +00:00","u64":0}',
  '{"bin":null,"day":null,"f32":null,"f64":null,"flag":null,"h":null,"i32":null,"i64":5,"s":"apply","t32":null,"tsm":null,"u64":null}',
  '{"bin":"/w==","day":"1969-12-31","f32":3.0,"f64":3.0,"flag":true,"h":65504.0,"i32":2147483647,"i64":9223372036854775807,"s":null,"t32":"23:59:59.999","tsm":"1969-12-31 23:59:59.999 +00:00","u64":1}',
  '{"bin":"AAA=","day":"9999-12-31","f32":1.0000000116860974e-7,"f64":1e-7,"flag":true,"h":-0.0,"i32":-2147483648,"i64":0,"s":"banana","t32":"00:00:00.001","tsm":"1970-01-01 00:00:00.001 +00:00","u64":2}',
]);
function rust(name, configure) {
  const props = configure(new pw.WriterPropertiesBuilder()).build();
  writeFileSync(join(out, `${name}.parquet`), pw.writeParquet(pw.Table.fromIPCStream(ipc), props));
}
rust('arrow_plain_v1', (b) => b.setWriterVersion(pw.WriterVersion.V1).setDictionaryEnabled(false)
  .setCompression(pw.Compression.SNAPPY));
rust('arrow_dict_v2', (b) => b.setWriterVersion(pw.WriterVersion.V2).setDictionaryEnabled(true)
  .setCompression(pw.Compression.GZIP));
rust('arrow_delta_v2', (b) => b.setWriterVersion(pw.WriterVersion.V2).setDictionaryEnabled(false)
  .setCompression(pw.Compression.ZSTD)
  .setColumnEncoding('s', pw.Encoding.DELTA_BYTE_ARRAY)
  .setColumnEncoding('bin', pw.Encoding.DELTA_LENGTH_BYTE_ARRAY)
  .setColumnEncoding('f32', pw.Encoding.BYTE_STREAM_SPLIT)
  .setColumnEncoding('f64', pw.Encoding.BYTE_STREAM_SPLIT)
  .setColumnEncoding('i64', pw.Encoding.DELTA_BINARY_PACKED)
  .setColumnEncoding('u64', pw.Encoding.DELTA_BINARY_PACKED)
  .setColumnEncoding('i32', pw.Encoding.DELTA_BINARY_PACKED)
  .setColumnEncoding('day', pw.Encoding.DELTA_BINARY_PACKED)
  .setColumnEncoding('tsm', pw.Encoding.BYTE_STREAM_SPLIT)
  .setColumnEncoding('h', pw.Encoding.BYTE_STREAM_SPLIT));
rust('arrow_brotli', (b) => b.setCompression(pw.Compression.BROTLI));

// --- The Rust writer's own ARROW:schema footer value: a clean file, and one
// whose field metadata (held only there) names an API key.
const books = arrow.tableFromArrays({ kind: ['book', 'trade'], price: ['0.40', '0.41'] });
const withFieldMetadata = (table, name, metadata) => {
  const schema = new arrow.Schema(table.schema.fields.map((f) => (f.name === name
    ? new arrow.Field(f.name, f.type, f.nullable, new Map(Object.entries(metadata))) : f)));
  return new arrow.Table(schema, table.batches.map((b) => new arrow.RecordBatch(schema, b.data)));
};
const snappy = () => new pw.WriterPropertiesBuilder().setCompression(pw.Compression.SNAPPY).build();
writeFileSync(join(out, 'arrow_clean.parquet'),
  pw.writeParquet(pw.Table.fromIPCStream(arrow.tableToIPC(withFieldMetadata(books, 'price', { unit: 'USD' }), 'stream')), snappy()));
writeFileSync(join(out, 'arrow_field_metadata_secret.parquet'),
  pw.writeParquet(pw.Table.fromIPCStream(arrow.tableToIPC(withFieldMetadata(books, 'price', { api_key: 'S-arrow-field-key' }), 'stream')), snappy()));
writeExpected('books', ['{"kind":"book","price":"0.40"}', '{"kind":"trade","price":"0.41"}']);

// Arrow's own wide decimals, Decimal128(38,2) of 0.01 to 99.99, beside half
// floats (256.0 is the bytes 00 5C), written by the Rust writer: clean.
const count = 9999;
const unscaled = new Uint32Array(count * 4);  // little-endian 128-bit words
for (let i = 0; i < count; i++) unscaled[i * 4] = i + 1;
const wide = new arrow.Table({
  price: arrow.makeVector(arrow.makeData({ type: new arrow.Decimal(2, 38, 128), length: count, data: unscaled })),
  h: arrow.vectorFromArray(Array.from({ length: count }, (_, i) => [256, 1.5, -2, 0.0999755859375][i % 4]), f16),
});
writeFileSync(join(out, 'arrow_decimal_half_clean.parquet'),
  pw.writeParquet(pw.Table.fromIPCStream(arrow.tableToIPC(wide, 'stream')), snappy()));

// What each file holds, for the record.
const report = await db.runAndReadAll(`SELECT file_name, path_in_schema, encodings, compression
  FROM parquet_metadata('${out}/*.parquet') ORDER BY ALL`);
for (const r of report.getRowObjectsJson()) {
  console.log(`${r.file_name.split('/').pop()}\t${r.path_in_schema}\t${r.encodings}\t${r.compression}`);
}
