/*
 * Runs staging against a real workspace home opened for each test, with responses built by
 * response_of instead of fetched. One test follows a JSON response through normalizing and ingest,
 * another sends provider files of several formats through the staging file, and the last checks
 * the choice of format alone. The first two read the returned name and meta to see that profile,
 * version and venue arrived, and staging_files shows whether the import left anything behind.
 */
#include "sources/source_staging.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "workspace/test_home.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;
using testing::open_home;

json_value read(const std::string& text) { return parse_json(text).value(); }

// Builds the response through describe_source_response, so the metadata under test is what that
// function produces. A provider_file body gets a null document: it may be CSV or arbitrary bytes,
// on which read would fail.
source_response response_of(const char* source, const char* operation, std::string body, json_value parameters) {
  const auto entry = find_source(source).value();
  json_value document = std::string_view(operation) == "provider_file" ? json_value() : read(body);
  const response_facts facts{entry, source, operation, parameters, "api.example", {}, "2024-01-01T00:00:00+00:00"};
  return describe_source_response(facts, std::move(body), std::move(document)).value();
}

// Looks at the top level of the home only, for staging names and for names with the .partial-
// prefix. An empty result means that neither kind is left.
std::vector<std::string> staging_files(const std::string& home) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(home)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("provider-staging-") || name.starts_with(".partial-")) out.push_back(name);
  }
  return out;
}

TEST(SourceStaging, AResponseBecomesAnObjectOfTheProfile) {
  open_home home;
  const json_value config = read(R"({"version":"v-1","parameters":{"market":"M"}})");
  const std::string body = R"({"orderbook":{"yes":[[40,10]],"no":[[55,3]]}})";
  // The profile id differs from the source name on purpose: the object's name and
  // connection_profile must follow kalshi:alt, while venue must stay kalshi.
  auto answer = stage_source_response(response_of("kalshi", "book", body, config["parameters"]), config, "kalshi:alt",
                                      "book", *home.ws);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["name"], json_value("kalshi:alt-book.json"));
  const json_value& meta = (*answer)["meta"];
  EXPECT_EQ(meta["connection_profile"], json_value("kalshi:alt"));
  EXPECT_EQ(meta["config_version"], json_value("v-1"));
  EXPECT_EQ(meta["venue"], json_value("kalshi"));
  EXPECT_EQ(meta["raw_sha256"], meta["response_sha256"]);
  // The yes and the no side of the book together make one row.
  EXPECT_EQ((*answer)["row_count"], json_value(1));

  // No version in the configuration: the object says so with null.
  auto unversioned = stage_source_response(response_of("kalshi", "book", body, config["parameters"]),
                                           read("{}"), "kalshi", "book", *home.ws);
  ASSERT_TRUE(unversioned.has_value()) << unversioned.error();
  EXPECT_TRUE((*unversioned)["meta"].contains("config_version"));
  EXPECT_TRUE((*unversioned)["meta"]["config_version"].is_null());
}

TEST(SourceStaging, ProviderFilesGoThroughAPrivateStagingFile) {
  open_home home;
  struct row {
    const char* parameters;
    std::string body;
    const char* error;  // nullptr: imported
    const char* extension;
  };
  // An empty error text means that the import must fail but its wording is not checked. Parameters
  // of {} and of null both fall back to parquet, so the bytes reach the parser and fail there; CSV
  // in capitals is refused before a file is written.
  const row rows[] = {
      {R"({"file_format":"jsonl","license":"licensed-x"})", "{\"kind\":\"payoff\",\"scenario\":\"A\",\"payouts\":[\"1\"]}\n",
       nullptr, "jsonl"},
      {R"({"file_format":"csv"})", "a,b\n1,2\n", nullptr, "csv"},
      {R"({"file_format":"json"})", R"({"records":[]})", nullptr, "json"},
      {R"({})", "not parquet bytes", "", "parquet"},  // the parser's own text
      {R"(null)", "not parquet bytes", "", "parquet"},
      {R"({"file_format":"CSV"})", "a\n1\n", "unsupported_provider_file_format", nullptr},
      {R"({"file_format":"ndjson"})", "{}\n", "unsupported_provider_file_format", nullptr},
      {R"({"file_format":""})", "", "unsupported_provider_file_format", nullptr},
  };
  // The rows share one home, so a file left by an earlier row would also fail the check in the
  // later ones.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.parameters);
    json_value config = json_value::object();
    config.set("version", "v-9");
    config.set("parameters", read(r.parameters));
    auto answer = stage_source_response(response_of("pmxt", "provider_file", r.body, config["parameters"]), config,
                                        "pmxt:files", "provider_file", *home.ws);
    // Checked before the branch on the outcome, so it covers imports that failed as well as those
    // that succeeded.
    EXPECT_TRUE(staging_files(home.home()).empty());
    if (r.error) {
      ASSERT_FALSE(answer.has_value());
      if (*r.error) {
        EXPECT_EQ(answer.error(), r.error);
      }
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const std::string name = (*answer)["name"].as_string();
    EXPECT_TRUE(name.starts_with("provider-staging-")) << name;
    EXPECT_TRUE(name.ends_with(std::string(".") + r.extension)) << name;
    // The prefix has 17 characters, the UUID text 36 and the dot one: a jsonl name has 17 + 36 + 1
    // + 5 = 59.
    EXPECT_EQ(name.size(), std::string("provider-staging-").size() + 36 + 1 + std::string(r.extension).size());
    const json_value& meta = (*answer)["meta"];
    EXPECT_EQ(meta["source_type"], json_value("provider_download"));
    EXPECT_EQ(meta["provider"], json_value("pmxt:files"));
    EXPECT_EQ(meta["file_format"], json_value(r.extension));
    // The response's own metadata sits one level down, under upstream_metadata, while provider and
    // source_type above come from the import options.
    EXPECT_EQ(meta["upstream_metadata"]["connection_profile"], json_value("pmxt:files"));
    EXPECT_EQ(meta["upstream_metadata"]["config_version"], json_value("v-9"));
    EXPECT_EQ(meta["upstream_metadata"]["venue"], json_value("pmxt"));
  }
}

// A value that is not a string, such as 7, counts as absent and gives parquet. A string must match
// exactly, so Parquet with a capital gives no format.
TEST(SourceStaging, ProviderFileFormats) {
  EXPECT_EQ(provider_file_format(json_value()), "parquet");
  EXPECT_EQ(provider_file_format(read(R"({"file_format":7})")), "parquet");
  EXPECT_EQ(provider_file_format(read(R"({"file_format":"json"})")), "json");
  EXPECT_EQ(provider_file_format(read(R"({"file_format":"Parquet"})")), std::nullopt);
}

}  // namespace
}  // namespace varnoke
