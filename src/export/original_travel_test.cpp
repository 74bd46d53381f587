// Which originals travel in an evidence package: an object's original reaches
// the package only when redaction would change nothing in its records nor in
// the original's own reading, whatever the meta's label says. The objects
// arrive as a restore stores them (a package whose meta and records need not
// come from its original) or as an import stores them, and no secret reaches
// any byte of any entry of the package or of a report.
#include <gtest/gtest.h>

#include <functional>

#include "build_config.h"
#include "common/sha256.h"
#include "export/export_project.h"
#include "export/export_test_support.h"
#include "import/import_file.h"
#include "import/parquet/arrow_schema.h"
#include "import/parquet/arrow_test_writer.h"
#include "import/parquet/parquet_file.h"
#include "import/parquet/parquet_test_writer.h"
#include "import/test_package.h"

namespace varnoke {
namespace {

using testing::export_home;
using testing::html_manifest;
using testing::markdown_manifest;
using testing::package_contents_independently;
using testing::parse_or_die;
using testing::read_file;

std::string parquet_fixture(const std::string& name) {
  return read_file(std::string(VARNOKE_SOURCE_DIR) + "/tests/fixtures/parquet/" + name);
}

// Parquet files built by hand, for shapes that no writer makes: from one
// required text column "kind" holding "k", changed by `shape`.
namespace pq = parquet::testing;
std::string parquet_shape(const std::function<void(pq::file_spec&)>& shape) {
  pq::file_spec f;
  f.num_rows = 1;
  f.schema = {{.name = "root", .children = 1}, pq::text_leaf("kind", pq::kRequired)};
  f.columns = {{.type = pq::kByteArray, .path = {"kind"}, .pages = {{.num_values = 1, .body = pq::plain_bytes({"k"})}}}};
  shape(f);
  return pq::build_file(f);
}

// Two top-level columns named `cfg`: the rows keep the second one only.
void twice_named_columns(pq::file_spec& f) {
  f.schema = {{.name = "root", .children = 3}, pq::text_leaf("cfg", pq::kRequired), pq::text_leaf("cfg", pq::kRequired),
              pq::text_leaf("kind", pq::kRequired)};
  auto cfg = [](const std::string& text) {
    return pq::column{.type = pq::kByteArray, .path = {"cfg"}, .pages = {{.num_values = 1, .body = pq::plain_bytes({text})}}};
  };
  f.columns = {cfg(R"({"proxy":"http://u:pw@s30.test"})"), cfg("x"), f.columns[0]};
}

// A map whose one value names `proxy` twice: the rows keep the second pair only.
void twice_named_map_key(pq::file_spec& f) {
  f.schema = {pq::group("root", pq::kRequired, 2), pq::text_leaf("kind", pq::kRequired),
              pq::group("m", pq::kOptional, 1, pq::kMap), pq::group("key_value", pq::kRepeated, 2),
              pq::text_leaf("key", pq::kRequired), pq::text_leaf("value", pq::kOptional)};
  f.columns.push_back(pq::leaf(pq::kByteArray, {"m", "key_value", "key"}, {0, 1}, {2, 2}, pq::plain_bytes({"proxy", "proxy"})));
  f.columns.push_back(pq::leaf(pq::kByteArray, {"m", "key_value", "value"}, {0, 1}, {3, 3},
                               pq::plain_bytes({"http://u:pw@s31.test", "[redacted]"})));
}

// A row group that states no rows, its chunk a dictionary that no row uses.
void group_without_rows(pq::file_spec& f) {
  f.more_groups = {{.columns = {{.type = pq::kByteArray, .path = {"kind"},
                                 .pages = {{.type = 2, .num_values = 1, .body = pq::plain_bytes({R"({"api_key":"S33-empty"})"})}}}},
                    .num_rows = 0}};
}

// The first bloom filter of a file written by DuckDB, its bitset holding `text`
// in place of the bits of the chunk's values.
std::string bloom_filter_holding(const std::string& file, const std::string& text) {
  std::string bytes = parquet_fixture(file);
  const auto md = parquet::read_footer(bytes, *parquet::footer_start_of(bytes));
  for (const parquet::row_group& g : md->row_groups) {
    for (const parquet::column_chunk& c : g.columns) {
      if (!c.meta->bloom_filter_offset) continue;
      const auto end = static_cast<std::size_t>(*c.meta->bloom_filter_offset + *c.meta->bloom_filter_length);
      bytes.replace(end - 32, text.size(), text);
      return bytes;
    }
  }
  throw std::runtime_error("no bloom filter in " + file);
}

// A repeated column whose second entry continues the list and says it is empty.
void levels_that_do_not_read(pq::file_spec& f) {
  f.schema = {{.name = "root", .children = 2}, pq::text_leaf("kind", pq::kRequired), pq::int_leaf("r", pq::kRepeated)};
  f.columns.push_back(pq::leaf(pq::kInt32, {"r"}, {0, 1}, {1, 0}, pq::plain_i32({7})));
}

// The same embedded text, naming `x` twice: the ordinary reader keeps the last
// `x`, and the proxy's password with the first one is out of its sight.
std::string twice_named(const std::string& host) {
  return R"({"x":{"proxy":"http://u:p@)" + host + R"("},"x":0})";
}
// The text as one CSV cell, and as one JSON string.
std::string as_csv_cell(const std::string& text) {
  std::string cell = "\"";
  for (char c : text) cell += c == '"' ? std::string("\"\"") : std::string(1, c);
  return cell + "\"";
}
std::string as_json_string(const std::string& text) { return to_compact_json(json_value(text)); }

// A JSON original whose record holds `levels` embedded texts, each an array
// around the next one's string.
std::string embedded_levels(int levels) {
  std::string text = "[1]";
  for (int i = 1; i < levels; ++i) text = std::string("[").append(as_json_string(text)).append("]");
  return std::string(R"([{"kind":"k","note":)").append(as_json_string(text)).append("}]");
}

enum class arrival { restored, imported };

struct row {
  std::string form;
  arrival how;
  // The manifest's name of a restored object; the file name of an imported
  // one, whose extension is its format.
  std::string name;
  std::string original;
  // Members beside "license":"user_owned": of a restored object's meta (its
  // label among them), or of an import's options.
  std::string extra;
  // A restored object's normalized records; none: the original's own text.
  std::optional<std::string> records;
  bool travels;
  // What may reach no output; none for a clean object.
  std::optional<std::string> secret;
};

std::vector<row> table() {
  const arrival restored = arrival::restored, imported = arrival::imported;
  const std::string csv = R"("file_format":"csv")", jsonl = R"("file_format":"jsonl")";
  const std::string label_json = R"("file_format":"json")";
  return {
      // Records that say what the original holds.
      {"JSON member", restored, "member.json", R"([{"kind":"k","private_key":"S1-key"}])", label_json, {}, false,
       "S1-key"},
      {"nested member", restored, "nested.json",
       "[\n  {\"auth\": {\"refresh_token\": \"S2-refresh\"}, \"kind\": \"k\"}\n]", label_json,
       R"([{"auth":{"refresh_token":"S2-refresh"},"kind":"k"}])", false, "S2-refresh"},
      {"JSON-lines record", restored, "record.jsonl", "{\"kind\":\"k\"}\n{\"endpoint\":\"https://s3.test/\",\"kind\":\"k\"}\n",
       jsonl, R"([{"kind":"k"},{"endpoint":"https://s3.test/","kind":"k"}])", false, "s3.test"},
      {"CSV column", restored, "column.csv", "kind,proxy_url\nk,http://s4.test:3128\n", csv,
       R"([{"kind":"k","proxy_url":"http://s4.test:3128"}])", false, "s4.test"},
      {"upper-case name", restored, "upper.json", R"([{"Credential_Ref":"S7-credential","kind":"k"}])", label_json, {},
       false, "S7-credential"},
      // A flag redaction keeps, but a secret-looking name all the same.
      {"secret-looking flag", restored, "flag.json", R"([{"has_password":true,"kind":"k"}])", label_json, {}, false,
       "has_password"},

      // Originals that hold more than their records say.
      {"member outside the records of a JSON original", restored, "outside.json",
       R"({"apikey":"S5-apikey","data":[{"kind":"k"}]})", label_json, R"([{"kind":"k"}])", false, "S5-apikey"},
      {"member outside the records of a collected response", restored, "collected.json",
       R"({"result":[{"kind":"k","n":1}],"via":{"proxy":"http://s6.test"}})", "", R"([{"kind":"k","n":1}])", false,
       "s6.test"},
      {"CSV whose records already say [redacted]", restored, "redacted.csv",
       "kind,proxy_url\nk,http://user:pw@s11.test:3128\n", csv, R"([{"kind":"k","proxy_url":"[redacted]"}])", false,
       "user:pw@s11.test"},
      {"CSV endpoint column whose records already say [redacted]", restored, "endpoint.csv",
       "kind,endpoint\nk,https://user:pw@s12.test/\n", csv, R"([{"endpoint":"[redacted]","kind":"k"}])", false,
       "user:pw@s12.test"},
      // The options' constant puts "[redacted]" under the column's name in every record.
      {"CSV column that a constant hides", restored, "constant.csv", "kind,proxy_url\nk,http://user:pw@s13.test\n",
       csv + R"(,"constants":{"proxy_url":"[redacted]"})", R"([{"kind":"k","proxy_url":"[redacted]"}])", false,
       "user:pw@s13.test"},
      {"JSON labelled parquet", restored, "p.parquet", R"({"apikey":"S14-apikey","data":[{"kind":"k"}]})",
       R"("file_format":"parquet")", R"([{"kind":"k"}])", false, "S14-apikey"},
      {"JSON labelled JSON", restored, "upper-label.json", R"({"data":[{"kind":"k"}],"private_key":"S15-private"})",
       R"("file_format":"JSON")", R"([{"kind":"k"}])", false, "S15-private"},
      {"JSON labelled xml", restored, "x.xml", R"({"credential":"S16-credential","data":[{"kind":"k"}]})",
       R"("file_format":"xml")", R"([{"kind":"k"}])", false, "S16-credential"},
      {"clean JSON labelled JSON", restored, "clean-upper.json", R"([{"kind":"k","price":"0.42"}])",
       R"("file_format":"JSON")", {}, false, {}},
      {"clean CSV labelled Csv", restored, "clean-upper.csv", "kind,price\nk,0.43\n", R"("file_format":"Csv")",
       R"([{"kind":"k","price":"0.43","venue":null}])", false, {}},
      {"clean JSON under a label that is not a string", restored, "five.json", R"([{"kind":"k","price":"0.44"}])",
       R"("file_format":5)", {}, false, {}},

      // Embedded JSON texts that name a member twice.
      {"CSV cell read as JSON", imported, "embedded.csv",
       "bids,kind\n" + as_csv_cell(twice_named("s9.test")) + ",k\n", "", {}, false, "u:p@s9.test"},
      {"CSV cell mapped into bids", imported, "mapped.csv", "kind,note\nk," + as_csv_cell(twice_named("s17.test")) + "\n",
       R"("mapping":{"bids":"note"})", {}, false, "u:p@s17.test"},
      // The constant takes the cell's place in every record: only the raw cell shows it.
      {"CSV cell that a constant replaces", imported, "replaced.csv",
       "bids,kind\n" + as_csv_cell(twice_named("s18.test")) + ",k\n", R"("constants":{"bids":"[]"})", {}, false,
       "u:p@s18.test"},
      {"JSON string", imported, "embedded.json",
       R"([{"bids":)" + as_json_string(twice_named("s19.test")) + R"(,"kind":"k"}])", "", {}, false, "u:p@s19.test"},
      {"JSON-lines string", imported, "embedded.jsonl",
       R"({"bids":)" + as_json_string(twice_named("s20.test")) + R"(,"kind":"k"})" "\n", "", {}, false,
       "u:p@s20.test"},

      // Embedded texts that hold an object, directly or in a string of theirs
      // (its brace escaped).
      {"embedded array holding an object", restored, "in-array.json",
       R"([{"kind":"k","note":)" + as_json_string(R"([{"proxy":"http://u:p@s25.test"}])") + "}]", label_json,
       R"([{"kind":"k"}])", false, "u:p@s25.test"},
      {"embedded array holding an escaped object", restored, "escaped.json",
       R"([{"kind":"k","note":)" + as_json_string(R"(["\u007b\"proxy\":\"http://u:p@s26.test\"}"])") + "}]",
       label_json, R"([{"kind":"k"}])", false, "u:p@s26.test"},

      // Every part of a Parquet original: the footer's key/value metadata, as
      // DuckDB writes it, and each other part that can hold a name or a text.
      {"Parquet footer", imported, "footer.parquet", parquet_fixture("footer_kv_secret.parquet"), "", {}, false,
       "S-footer-api-key"},
      {"Parquet BLOB holding JSON bytes", imported, "blob.parquet", parquet_fixture("blob_json_secret.parquet"), "", {},
       false, "S-blob-api-key"},
      {"Parquet without rows, a column named like a secret", imported, "no-rows.parquet",
       parquet_fixture("no_rows_secret_name.parquet"), "", {}, false, "S-column-name"},
      {"Parquet Arrow field metadata", imported, "arrow-field.parquet",
       parquet_fixture("arrow_field_metadata_secret.parquet"), "", {}, false, "S-arrow-field-key"},
      {"Parquet columns of one name", imported, "twice-column.parquet", parquet_shape(twice_named_columns), "", {},
       false, "u:pw@s30.test"},
      {"Parquet map key twice", imported, "twice-key.parquet", parquet_shape(twice_named_map_key), "", {}, false,
       "u:pw@s31.test"},
      {"Parquet column chunk pair", imported, "chunk-pair.parquet",
       parquet_shape([](pq::file_spec& f) { f.columns[0].key_values = {{"api_key", "S32-chunk"}}; }), "", {}, false,
       "S32-chunk"},
      {"Parquet row group without rows", imported, "empty-group.parquet", parquet_shape(group_without_rows), "", {},
       false, "S33-empty"},
      {"Parquet footer field the format does not define", imported, "unknown-field.parquet",
       parquet_shape([](pq::file_spec& f) { f.more_footer = [](pq::thrift_writer& w) { w.binary(10, "S34-unknown"); }; }),
       "", {}, false, "S34-unknown"},
      {"Parquet bytes that no part accounts for", imported, "gap.parquet",
       parquet_shape([](pq::file_spec& f) { f.before_pages = "S35-gap"; }), "", {}, false, "S35-gap"},
      {"Parquet bytes after a page's values", imported, "page-tail.parquet",
       parquet_shape([](pq::file_spec& f) { f.columns[0].pages[0].body += "S39-tail"; }), "", {}, false, "S39-tail"},
      {"Parquet footer key without its value", imported, "key-alone.parquet",
       parquet_shape([](pq::file_spec& f) { f.key_values = {{"S36_api_key", std::nullopt}}; }), "", {}, false,
       "S36_api_key"},
      {"Parquet footer value that is not a text", imported, "value-type.parquet",
       parquet_shape([](pq::file_spec& f) { f.more_footer = pq::pair_valued_by_a_list("note", "proxy=http://u:pw@s37.test"); }),
       "", {}, false, "u:pw@s37.test"},
      {"Parquet column statistic", imported, "statistic.parquet", parquet_shape([](pq::file_spec& f) {
         f.columns[0].more_meta = [](pq::thrift_writer& w) {
           w.begin(12);
           w.binary(5, R"({"api_key":"S38-stat"})");
           w.end();
         };
       }),
       "", {}, false, "S38-stat"},
      // Bytes that the rows never read: after a page's gzip member, in a bloom filter's bitset.
      {"Parquet page with bytes after its gzip member", imported, "gzip-tail.parquet", parquet_shape([](pq::file_spec& f) {
         f.columns[0].codec = 2;
         f.columns[0].pages[0].stored = pq::gzip_of(pq::plain_bytes({"k"})) + R"({"api_key":"S40-gzip-tail"})";
       }),
       "", {}, false, "S40-gzip-tail"},
      {"Parquet bloom filter whose bitset holds a text", imported, "bloom-text.parquet",
       bloom_filter_holding("series_v2.parquet", R"({"api_key":"S41-bloom"})"), "", {}, false, "S41-bloom"},
      {"Parquet original that no longer derives", restored, "underived.parquet", parquet_shape(levels_that_do_not_read),
       R"("file_format":"parquet")", R"([{"kind":"k"}])", false, {}},
      {"clean Parquet written by an Arrow-based writer", imported, "arrow-clean.parquet",
       parquet_fixture("arrow_clean.parquet"), "", {}, true, {}},
      {"clean Parquet of every value type", imported, "values.parquet", parquet_fixture("values_zstd_v1.parquet"), "",
       {}, true, {}},
      {"clean Parquet with bloom filters over row groups", imported, "series.parquet",
       parquet_fixture("series_v2.parquet"), "", {}, true, {}},
      {"clean Parquet whose columns are named as flags", imported, "flags.parquet",
       parquet_fixture("flags_clean.parquet"), "", {}, true, {}},

      // The readings' own mistakes: the ndjson label, every row's verdict, a
      // JSON-lines or JSON original that does not read.
      {"ndjson record", restored, "record.ndjson", R"({"kind":"k","private_key":"S21-key"})" "\n",
       R"("file_format":"ndjson")", R"([{"kind":"k"}])", false, "S21-key"},
      {"secret in the first of two JSON lines", restored, "first.jsonl",
       "{\"kind\":\"k\",\"private_key\":\"S22-first\"}\n{\"kind\":\"k\"}\n", jsonl, R"([{"kind":"k"},{"kind":"k"}])",
       false, "S22-first"},
      {"second JSON line not JSON", restored, "cut.jsonl", "{\"kind\":\"k\"}\n{\"kind\":\"k\",\"proxy\":\"http://u:p@s23.test\"\n",
       jsonl, R"([{"kind":"k"}])", false, "u:p@s23.test"},
      {"JSON original that is not strict JSON", restored, "twice.json",
       R"({"data":[{"kind":"k"}],"proxy":"http://u:p@s24.test","proxy":"[redacted]"})", label_json,
       R"([{"kind":"k"}])", false, "u:p@s24.test"},

      // Clean objects travel byte for byte.
      {"clean, read in full", restored, "full.json", "[\n  {\"kind\": \"k\", \"price\": \"0.40\"}\n]", label_json,
       R"([{"kind":"k","price":"0.40"}])", true, {}},
      {"clean, its own records text", restored, "own.json", R"([{"kind":"k","price":"0.41"}])", label_json, {}, true,
       {}},
      {"clean collected response with a JSON text in a string", restored, "prices.json",
       R"({"markets":[{"id":"m1","outcomePrices":"[\"0.4\",\"0.6\"]"}]})", "", R"([{"kind":"k"}])", true, {}},
      {"clean CSV with order-book cells", imported, "book.csv",
       "asks,bids,kind,price\n" + as_csv_cell(R"([["0.41","5"]])") + "," + as_csv_cell(R"([["0.40","3"]])") +
           ",book,0.40\n",
       "", {}, true, {}},
      {"clean JSON lines labelled ndjson", imported, "clean.ndjson", "{\"kind\":\"k\"}\n{\"kind\":\"k2\"}\n", "", {},
       true, {}},
      // Embedded texts are read eight levels deep.
      {"clean, eight levels of embedded texts", restored, "deep8.json", embedded_levels(8), label_json,
       R"([{"kind":"k"}])", true, {}},
      {"nine levels of embedded texts", restored, "deep9.json", embedded_levels(9), label_json, R"([{"kind":"k"}])",
       false, {}},
      {"clean Parquet with footer pairs", imported, "clean.parquet", parquet_fixture("footer_kv_clean.parquet"), "", {},
       true, {}},
  };
}

// A text that could hold a member name, naming the secret's key around `secret`.
struct named_shape {
  const char* form;
  std::string (*text)(const std::string& secret);
  // The import reads bids, asks and payouts one level, which shows this shape's
  // name already: only other members carry it unseen.
  bool shown_by_the_import = false;
};

std::string apikey_object(const std::string& secret) { return R"({"apikey":")" + secret + R"("})"; }

const named_shape kNamedShapes[] = {
    {"behind a byte-order mark", [](const std::string& s) { return "\xEF\xBB\xBF" + apikey_object(s); }},
    {"with characters after it", [](const std::string& s) { return apikey_object(s) + " x"; }},
    {"with characters before it", [](const std::string& s) { return "note: " + apikey_object(s); }},
    {"with a trailing comma inside", [](const std::string& s) { return R"({"apikey":")" + s + R"(",})"; }},
    {"nested 128 levels deep",
     [](const std::string& s) { return std::string(127, '[') + apikey_object(s) + std::string(127, ']'); }},
    {"that is a JSON string of a JSON text", [](const std::string& s) { return as_json_string(apikey_object(s)); },
     true},
    {"with a form feed after the brace", [](const std::string& s) { return "{\f" + apikey_object(s).substr(1); }},
    {"with a no-break space after the brace",
     [](const std::string& s) { return "{\xC2\xA0" + apikey_object(s).substr(1); }},
    {"with a comment after the brace", [](const std::string& s) { return "{/*c*/" + apikey_object(s).substr(1); }},
    {"in single quotes", [](const std::string& s) { return "{'apikey':'" + s + "'}"; }},
    {"with an unquoted name", [](const std::string& s) { return R"({apikey:")" + s + R"("})"; }},
    {"in unicode escapes",
     [](const std::string& s) { return R"(\u007b\u0022apikey\u0022:\u0022)" + s + R"(\u0022\u007d)"; }},
};

// Every shape through every way a text reaches an object: a CSV cell of an
// import, in each member the import reads as JSON and in another, a string of
// an imported JSON or JSON-lines file, a restored object's records beside a
// clean original, and a restored object's original beside clean records.
std::vector<row> named_text_rows() {
  using text_to_file = std::function<std::string(const std::string& text)>;
  std::vector<row> rows;
  int k = 0;
  for (const named_shape& shape : kNamedShapes) {
    auto add = [&](const std::string& where, arrival how, const std::string& extension, const text_to_file& original,
                   const char* extra, const text_to_file& records) {
      const std::string secret = "S-named-" + std::to_string(++k);
      const std::string text = shape.text(secret);
      rows.push_back({std::string("a text ") + shape.form + " " + where, how,
                      "named-" + std::to_string(k) + "." + extension, original(text), extra,
                      records ? std::optional(records(text)) : std::nullopt, false, secret});
    };
    for (const std::string member : {"bids", "asks", "payouts", "note"}) {
      if (shape.shown_by_the_import && member != "note") continue;
      add("in a CSV cell of " + member, arrival::imported, "csv",
          [&](const std::string& t) { return member + ",kind\n" + as_csv_cell(t) + ",k\n"; }, "", {});
    }
    add("in a JSON string", arrival::imported, "json",
        [](const std::string& t) { return R"([{"kind":"k","note":)" + as_json_string(t) + "}]"; }, "", {});
    add("in a JSON-lines string", arrival::imported, "jsonl",
        [](const std::string& t) { return R"({"kind":"k","note":)" + as_json_string(t) + "}\n"; }, "", {});
    add("in restored records", arrival::restored, "json",
        [&](const std::string&) { return R"([{"kind":"k","n":)" + std::to_string(k) + "}]"; },
        R"("file_format":"json")",
        [](const std::string& t) { return R"([{"asks":)" + as_json_string(t) + R"(,"kind":"k"}])"; });
    add("in a restored original", arrival::restored, "json",
        [](const std::string& t) { return R"([{"kind":"k","note":)" + as_json_string(t) + "}]"; },
        R"("file_format":"json")", [](const std::string&) { return std::string(R"([{"kind":"k"}])"); });
  }
  return rows;
}

// The names and texts of the whole original, whatever its label.
std::vector<row> whole_original_rows() {
  const arrival restored = arrival::restored, imported = arrival::imported;
  const std::string csv = R"("file_format":"csv")", label_json = R"("file_format":"json")";
  return {
      // A CSV header is member names, rows or none.
      {"CSV header naming a key, no row", imported, "header-only.csv", "api_key,S-h1-header\n", "", {}, false,
       "S-h1-header"},
      {"CSV of one line naming a password", imported, "password.csv", "password=S-h2-password\n", "", {}, false,
       "S-h2-password"},
      {"CSV of one line that is a JSON object", imported, "object.csv", R"({"apikey":"S-h3-apikey"})" "\n", "", {},
       false, "S-h3-apikey"},
      {"CSV header that is a JSON text naming a key in escapes", imported, "escaped-header.csv",
       R"("{""\u0061pikey"":""S-h4-escaped""}",kind)" "\nx,k\n", "", {}, false, "S-h4-escaped"},
      {"JSON member name that is a JSON text naming a key in escapes", restored, "escaped-name.json",
       R"([{"kind":"k","{\"\\u0061pikey\":\"S-h5-escaped\"}":1}])", label_json, R"([{"kind":"k"}])", false,
       "S-h5-escaped"},
      // The label chooses no reading alone.
      {"JSON on one line labelled csv", restored, "json-one-line.csv", R"({"apikey":"S-h6-apikey","data":[]})",
       csv, "[]", false, "S-h6-apikey"},
      {"JSON over two lines labelled csv", restored, "json-two-lines.csv",
       "{\"data\":[],\"z\":0\n,\"apikey\":\"S-h7-apikey\"}", csv, "[]", false, "S-h7-apikey"},
      // Each brace and name on a line of its own: the CSV reading sees plain
      // cells only, and the lines are no JSON lines.
      {"JSON of a brace on its own line labelled csv", restored, "brace-line.csv",
       "{\n\"apikey\":\"S-h8-apikey\"}", csv, "[]", false, "S-h8-apikey"},
      {"JSON behind a line feed labelled csv", restored, "lf-brace-line.csv", "\n{\n\"apikey\":\"S-h9-apikey\"}",
       csv, "[]", false, "S-h9-apikey"},
      {"JSON behind a carriage return labelled csv", restored, "cr-brace-line.csv",
       "\r{\r\"apikey\":\"S-h10-apikey\"\r\n}", csv, "[]", false, "S-h10-apikey"},
      {"JSON behind a byte-order mark labelled csv", restored, "bom-brace-line.csv",
       "\xEF\xBB\xBF{\n\"apikey\":\"S-h18-apikey\"}", csv, "[]", false, "S-h18-apikey"},
      // Opened as an object or an array, JSON to a lenient reader though not to the strict one.
      {"JSON with a character after it labelled csv", restored, "json-after.csv",
       "{\n\"apikey\":\"S-h19-apikey\"} x", csv, "[]", false, "S-h19-apikey"},
      {"JSON nested 128 levels deep labelled csv", restored, "json-deep.csv",
       std::string(127, '[') + "\n{\"apikey\":\"S-h20-apikey\"}" + std::string(127, ']'), csv, "[]", false,
       "S-h20-apikey"},
      {"JSON lines labelled csv", restored, "json-lines.csv",
       "\"a\"\n" + as_json_string(R"({"apikey":"S-h11-apikey"})") + "\n", csv, "[]", false, "S-h11-apikey"},
      {"JSON-lines row that is a JSON string holding an object", restored, "string-row.jsonl",
       as_json_string(R"({"apikey":"S-h21-row"})") + "\n", R"("file_format":"jsonl")", R"([{"kind":"k"}])", false,
       "S-h21-row"},
      // Line feeds and carriage returns are blanks before an embedded object.
      {"a text behind a line feed in a CSV cell of bids", imported, "lf-text.csv",
       "bids,kind\n" + as_csv_cell("\n" + apikey_object("S-h16-apikey")) + ",k\n", "", {}, false, "S-h16-apikey"},
      {"a text behind a carriage return in a restored original", restored, "cr-text.json",
       R"([{"kind":"k","note":)" + as_json_string("\r" + apikey_object("S-h17-apikey")) + "}]", label_json,
       R"([{"kind":"k"}])", false, "S-h17-apikey"},
      // Names only the redaction's list holds, in upper or mixed case.
      {"upper-case name redaction replaces", restored, "upper-proxy.json",
       R"({"PROXY_URL":"http://u:p@s-h12.test","data":[{"kind":"k"}]})", label_json, R"([{"kind":"k"}])", false,
       "u:p@s-h12.test"},
      {"mixed-case CSV header redaction replaces, no row", imported, "mixed-endpoint.csv",
       "Endpoint=https://u:p@s-h13.test/,kind\n", "", {}, false, "u:p@s-h13.test"},
      // A collected response is read strictly: the ordinary reader keeps the last proxy.
      {"collected response naming a member twice", restored, "twice-collected.json",
       R"({"result":[{"kind":"k","n":1}],"via":{"proxy":"http://u:p@s-h14.test","proxy":"[redacted]"}})", "",
       R"([{"kind":"k","n":1}])", false, "u:p@s-h14.test"},
      // A CSV original that no longer derives: a record longer than the header.
      {"CSV that no longer derives", restored, "underived.csv", "kind,note\nk,http://u:pw@s-h15.test,x\n", csv,
       R"([{"kind":"k"}])", false, "u:pw@s-h15.test"},

      // Plain texts stay clean, and clean originals still travel byte for byte.
      {"clean CSV of plain texts", imported, "plain.csv",
       "asks,kind,note,price\n" + as_csv_cell(R"([["0.41","5"]])") + ",k,{n/a} and {1 2},n/a\n", "", {}, true, {}},
      {"clean JSON with a strict JSON text in a string", restored, "strict-text.json",
       R"([{"kind":"k","note":"{\"level\":\"0.4\",\"n\":[\"{}\"]}"}])", label_json, {}, true, {}},
  };
}

// Seven object texts, each a JSON string of the next, around the plain text
// "n/a": the innermost is read at the last level, where a plain text that
// does not read is clean.
std::string seven_object_texts() {
  std::string text = "n/a";
  for (int i = 0; i < 7; ++i) text = R"({"n":)" + as_json_string(text) + "}";
  return R"([{"kind":"k","note":)" + as_json_string(text) + "}]";
}

// The notes researchers write every day: an apostrophe after a brace, a
// Windows path, a regular expression.
const std::string kEverydayNotes[] = {"Funding {8h} doesn't apply", "{x} isn't", R"(C:\data\books.csv)",
                                      R"(^\d+\.\d{2}$)"};

// Clean files of ordinary writers: each travels byte for byte.
std::vector<row> everyday_rows() {
  const arrival restored = arrival::restored, imported = arrival::imported;
  std::string csv = "kind,note\n", json = "[";
  for (const std::string& note : kEverydayNotes) {
    csv += "k," + note + "\n";
    json += std::string(json.size() > 1 ? "," : "") + R"({"kind":"k","note":)" + as_json_string(note) + "}";
  }
  json += "]";
  return {
      {"clean CSV of everyday notes", imported, "everyday.csv", csv, "", {}, true, {}},
      {"clean JSON of everyday notes", imported, "everyday.json", json, "", {}, true, {}},
      {"clean, seven object texts around a plain text", restored, "seven.json", seven_object_texts(),
       R"("file_format":"json")", {}, true, {}},
      // DuckDB: DECIMAL(38,2) prices 0.01 to 99.99 and their running SUM(), 16 bytes each.
      {"clean Parquet of wide decimals", imported, "decimals.parquet", parquet_fixture("decimals_clean.parquet"), "",
       {}, true, {}},
      // DuckDB: SHA-256 digests and 16-byte identifiers as BLOBs and UUIDs, beside the notes.
      {"clean Parquet of digests and identifiers", imported, "digests.parquet", parquet_fixture("digests_clean.parquet"),
       "", {}, true, {}},
      // Arrow: Decimal128(38,2) and half floats (256.0 is the bytes 00 5C).
      {"clean Parquet of Arrow's wide decimals and half floats", imported, "arrow-decimals.parquet",
       parquet_fixture("arrow_decimal_half_clean.parquet"), "", {}, true, {}},
  };
}

// A Parquet file of ASCII bytes only, none of them a comma or a quote, whose
// one value holds a line feed: a CSV reader takes it for a header line and a
// record of one field. Its footer pairs `secret` with the key "api_key".
std::string ascii_parquet(const std::string& secret) {
  pq::thrift_writer page;
  const std::string body = pq::plain_bytes({"k\nk"});
  page.i32(1, 3);  // DATA_PAGE_V2
  page.i32(2, static_cast<int>(body.size()));
  page.i32(3, static_cast<int>(body.size()));
  page.begin(8);
  for (int field : {1, 2, 3, 4, 5, 6}) page.i32(field, field == 1 || field == 3 ? 1 : 0);
  page.boolean(7, false);
  page.end();
  const std::string pages = page.finish() + body;
  const auto size = static_cast<std::int64_t>(pages.size());
  pq::thrift_writer w;
  w.i32(1, 2);
  w.list(2, 12, 3);  // three elements: a list of two would be a comma
  w.begin_element();
  w.binary(4, "root");
  w.i32(5, 1);
  w.end();
  w.begin_element();
  w.i32(3, 0);
  w.binary(4, "g");
  w.i32(5, 1);
  w.end();
  w.begin_element();
  w.i32(1, 6);
  w.i32(3, 0);
  w.binary(4, "kind");
  w.i32(6, 0);
  w.end();
  w.i64(3, 1);
  w.list(4, 12, 1);
  w.begin_element();
  w.list(1, 12, 1);
  w.begin_element();
  w.i64(2, 4);
  w.begin(3);
  w.i32(1, 6);
  w.list(2, 5, 1);
  w.varint(0);
  w.list(3, 8, 2);
  w.raw_binary("g");
  w.raw_binary("kind");
  w.i32(4, 0);
  w.i64(5, 1);
  w.i64(6, size);
  w.i64(7, size);
  w.i64(9, 4);
  w.end();
  w.end();
  w.i64(2, size);
  w.i64(3, 1);
  w.end();
  w.list(5, 12, 1);
  w.begin_element();
  w.binary(1, "api_key");
  w.binary(2, secret);
  w.end();
  const std::string footer = w.finish();
  std::string file = "PAR1" + pages + footer + pq::le32(static_cast<std::uint32_t>(footer.size())) + "PAR1";
  for (const char c : file) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == ',' || c == '"' || c == '\r') {
      throw std::runtime_error("the ASCII Parquet file holds a byte a CSV reader would act on");
    }
  }
  return file;
}

// A text column "kind" whose ARROW:schema footer value is the message given.
std::string with_arrow_schema(const std::string& message) {
  return parquet_shape([&message](pq::file_spec& f) { f.key_values = {{std::string(parquet::kArrowSchemaKey), message}}; });
}

// Paths a secret took past the readings, and texts outside the originals.
std::vector<row> unread_part_rows() {
  const arrival restored = arrival::restored, imported = arrival::imported;
  return {
      {"Parquet column index whose null pages are a text", imported, "null-pages.parquet",
       parquet_shape([](pq::file_spec& f) {
         f.columns[0].column_index = pq::column_index_of("k", "k", 0, 0, apikey_object("S-u1-null-pages"));
       }),
       "", {}, false, "S-u1-null-pages"},
      {"Parquet bounding box of a text column", imported, "bounding-box.parquet", parquet_shape([](pq::file_spec& f) {
         f.columns[0].more_meta = [](pq::thrift_writer& w) {
           std::string box = apikey_object("S-u2-bounding-box");
           box.resize(64, ' ');
           w.begin(17);
           w.begin(1);
           for (int i = 0; i < 8; ++i) w.double_bytes(i + 1, std::string_view(box).substr(8 * static_cast<std::size_t>(i), 8));
           w.end();
           w.end();
         };
       }),
       "", {}, false, "S-u2-bounding-box"},
      {"ARROW:schema bytes inside a table past its fields", imported, "arrow-inside.parquet",
       with_arrow_schema(pq::schema_message({.inside_field = apikey_object("S-u3-inside")})), "", {}, false,
       "S-u3-inside"},
      {"ARROW:schema features that are bytes", imported, "arrow-features.parquet",
       with_arrow_schema(pq::schema_message({.features = pq::as_scalars(apikey_object("S-u4-features"), 8)})), "", {},
       false, "S-u4-features"},
      {"ARROW:schema union type ids that are bytes", imported, "arrow-type-ids.parquet",
       with_arrow_schema(pq::schema_message({.type = 14, .type_ids = pq::as_scalars(apikey_object("S-u5-ids"), 4)})),
       "", {}, false, "S-u5-ids"},
      // DuckDB: MAP {'apikey'::BLOB: ...}, whose key the rows show as Base64.
      {"Parquet map whose key is a BLOB naming a key", imported, "map-blob-key.parquet",
       parquet_fixture("map_blob_key_secret.parquet"), "", {}, false, "S-map-blob-key"},
      // Any CSV reader pairs the first line's name with the second line's text.
      {"JSON lines of strings", restored, "strings.jsonl", "\"api_key\"\n\"S-u6-strings\"\n",
       R"("file_format":"jsonl")", R"([{"kind":"k"}])", false, "S-u6-strings"},
      {"Parquet of ASCII bytes labelled csv", restored, "ascii.csv", ascii_parquet("S-u7-ascii"),
       R"("file_format":"csv")", R"([{"kind":"k"}])", false, "S-u7-ascii"},
      // Texts outside the originals: the manifest and the reports write them as "[redacted]".
      {"restored meta note naming a key", restored, "meta-note.json", R"([{"kind":"k","price":"0.45"}])",
       R"("file_format":"json","note":)" + as_json_string(apikey_object("S-u8-meta")), {}, true, "S-u8-meta"},
      {"import constant naming a key", imported, "constant-note.csv", "kind,price\nk,0.46\n",
       R"("constants":{"note":)" + as_json_string(apikey_object("S-u9-constant")) + "}", {}, false,
       "S-u9-constant"},
  };
}

// Where a secret could stand in Base64 (metadata such as ARROW:schema is
// Base64): the characters that only the secret's bytes decide, at each of
// the three alignments it can start at.
std::vector<std::string> base64_forms(const std::string& secret) {
  std::vector<std::string> forms;
  for (std::size_t lead = 0; lead < 3; ++lead) {
    const std::string encoded = parquet::base64(std::string(lead, '\0') + secret);
    const std::size_t first = (8 * lead + 5) / 6, last = 8 * (lead + secret.size()) / 6;
    forms.push_back(encoded.substr(first, last - first));
  }
  return forms;
}

std::string with_licence(const std::string& extra) {
  return std::string("{").append(extra).append(extra.empty() ? "" : ",").append(R"("license":"user_owned"})");
}

const json_value& entry_named(const json_value& manifest, const std::string& name) {
  for (const json_value& e : manifest["objects"].as_array()) {
    if (e["name"] == json_value(name)) return e;
  }
  throw std::runtime_error("no manifest object named " + name);
}

TEST(OriginalTravel, AnOriginalTravelsOnlyWhenItsOwnReadingIsClean) {
  std::vector<row> rows = table();
  for (std::vector<row> more : {whole_original_rows(), named_text_rows(), everyday_rows(), unread_part_rows()}) {
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  export_home h;
  testing::test_package restored;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const row& r = rows[k];
    if (r.how != arrival::restored) continue;
    restored.include(sha256_hex("row " + std::to_string(k)), r.original, r.records.value_or(r.original),
                     with_licence(r.extra))
        .set("name", r.name);
  }
  testing::write_file(h.path("in.zip"), restored.zip());
  auto answer = import_file(*h.ws, h.path("in.zip"), json_value());
  ASSERT_TRUE(answer) << answer.error();
  for (const row& r : rows) {
    if (r.how != arrival::imported) continue;
    testing::write_file(h.path(r.name), r.original);
    auto imported = import_file(*h.ws, h.path(r.name), parse_or_die(with_licence(r.extra)));
    ASSERT_TRUE(imported) << r.form << ": " << imported.error();
  }
  const std::string stored = h.db_fingerprint();

  const std::string package = h.path("p.zip");
  auto exported = export_project(*h.ws, package, "zip", "en", true);
  ASSERT_TRUE(exported) << exported.error();
  const auto contents = package_contents_independently(package);
  auto content_of = [&](const std::string& name) -> std::optional<std::string> {
    for (const auto& [entry, bytes] : contents) {
      if (entry == name) return bytes;
    }
    return std::nullopt;
  };
  const json_value m = parse_or_die(*content_of("manifest.json"));
  std::int64_t travelling = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.form);
    const json_value& entry = entry_named(m, r.name);
    const std::string id = entry["object_id"].as_string();
    EXPECT_EQ(entry["raw_included"], json_value(r.travels));
    EXPECT_EQ(entry.contains("normalized_sha256"), r.travels);
    EXPECT_EQ(content_of("objects/" + id), r.travels ? std::optional(r.original) : std::nullopt);
    EXPECT_EQ(content_of("normalized/" + id + ".json").has_value(), r.travels);
    travelling += r.travels ? 1 : 0;
    if (!r.secret) continue;
    for (const auto& [name, bytes] : contents) {
      EXPECT_EQ(bytes.find(*r.secret), std::string::npos) << name;
      for (const std::string& form : base64_forms(*r.secret)) EXPECT_EQ(bytes.find(form), std::string::npos) << name;
    }
  }
  // A text outside the originals that could hold a name leaves as "[redacted]".
  EXPECT_EQ(entry_named(m, "meta-note.json")["meta"]["note"], json_value("[redacted]"));
  EXPECT_EQ((*exported)["raw_objects"], json_value(travelling));
  EXPECT_EQ(contents.size(), 2 + 2 * static_cast<std::size_t>(travelling));

  for (const char* format : {"html", "md"}) {
    SCOPED_TRACE(format);
    const std::string target = h.path(std::string("r.") + format);
    auto report = export_project(*h.ws, target, format, "en", true);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["raw_objects"], json_value(travelling));
    const json_value manifest = std::string(format) == "md" ? markdown_manifest(target) : html_manifest(target);
    EXPECT_EQ(manifest["objects"], m["objects"]);
    const std::string text = read_file(target);
    for (const row& r : rows) {
      if (!r.secret) continue;
      EXPECT_EQ(text.find(*r.secret), std::string::npos) << r.form;
      for (const std::string& form : base64_forms(*r.secret)) EXPECT_EQ(text.find(form), std::string::npos) << r.form;
    }
  }

  // The store is as the restore and the imports left it.
  EXPECT_EQ(h.db_fingerprint(), stored);
  for (const row& r : rows) {
    const std::string id = entry_named(m, r.name)["object_id"].as_string();
    EXPECT_EQ(read_file(h.home() + "/objects/" + id), r.original) << r.form;
  }
}

}  // namespace
}  // namespace varnoke
