/*
 * Turns a received answer and the facts of its request into a result with metadata. The parsed
 * document is first searched for an error report, then its identity fields are compared with the
 * parameters, and the metadata is built only when both pass. The raw body is kept and hashed as
 * received, while the document serves the checks. The clock is the one outside state read.
 */
#include "sources/source_response.h"

#include <algorithm>
#include <array>

#include "common/sha256.h"
#include "common/time_text.h"
#include "import/economics_observation.h"

namespace varnoke {
namespace {

constexpr std::string_view kApiVersion = "adapter-0.3";
constexpr std::string_view kQualityNote =
    "Snapshot only; pagination, fees, rule equivalence and independent verification are not implied.";
constexpr std::int64_t kDefaultTtlSeconds = 900;
constexpr std::int64_t kMinTtlSeconds = 60;
constexpr std::int64_t kMaxTtlSeconds = 86400;
// These parameters are copied into the request binding; others affect the fingerprint but are not
// listed there. The array size must match the list, since a shorter list would leave an empty name
// at the end.
constexpr std::array<std::string_view, 7> kBindingMembers = {"market", "token",          "series", "outcome",
                                                              "unit",   "quote_currency", "event_id"};

bool is_one_of(std::string_view v, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// A venue that answers 200 with an error document.
bool is_upstream_error(const json_value& document) {
  // An array or a null document, as a provider file has, cannot report an error this way.
  if (!document.is_object()) return false;
  const json_value& success = document["success"];
  // Only the boolean false counts; the text "false" and the number 0 pass.
  if (success.is_bool() && !success.as_bool()) return true;
  if (!document.contains("error")) return false;
  const json_value& error = document["error"];
  // Null and an empty array mean no error. Anything else does, even false, 0, an empty string or
  // an empty object.
  return !(error.is_null() || (error.is_array() && error.size() == 0));
}

std::optional<std::string> station_of_feature(const json_value& feature) {
  const std::string* station = feature["properties"]["station"].if_string();
  if (!feature.is_object() || !feature["properties"].is_object() || !station) return std::nullopt;
  // Keeps the part after the last slash: "x/KJFK" gives "KJFK", "x/" gives an empty text, and a
  // text without a slash is kept whole.
  const std::size_t slash = station->rfind('/');
  return slash == std::string::npos ? *station : station->substr(slash + 1);
}

// Values are compared as JSON, so type matters: an asset_id of 123 does not match the token "123".
// Pairs of source and operation not named here pass unchecked.
Status check_identity(std::string_view source, std::string_view operation, const json_value& parameters,
                      const json_value& document) {
  if (operation == "book" && is_one_of(source, {"hl", "hip3", "hl_outcomes"})) {
    if (!(document["coin"] == parameters["market"])) return fail("upstream_market_identity_mismatch");
  } else if (operation == "book" && source == "poly") {
    if (!(document["asset_id"] == parameters["token"])) return fail("upstream_token_identity_mismatch");
  } else if (operation == "quote" && source == "raydium") {
    const json_value& data = document["data"];
    if (!(data["inputMint"] == parameters["input_mint"]) || !(data["outputMint"] == parameters["output_mint"]) ||
        !(data["inputAmount"] == parameters["amount"]))
      return fail("upstream_quote_identity_or_amount_mismatch");
  } else if (operation == "observations" && source == "noaa") {
    // A features member that is not an array skips the check. The helper returns true for a
    // mismatch, not for a match.
    if (const json_array* features = document["features"].if_array();
        features && check_station_identity(parameters, *features))
      return fail("upstream_station_identity_mismatch");
  }
  return {};
}

json_value request_binding(const json_value& parameters) {
  json_value binding = json_value::object();
  // An absent parameter is stored as null, so the binding has the same members for every request.
  for (std::string_view m : kBindingMembers) binding.set(std::string(m), parameters[m]);
  binding.set("user_asserted_mapping", true);
  return binding;
}

std::string_view economic_scope(std::string_view operation) {
  if (operation == "rewards" || operation == "incentives") return "public program; not personal earnings";
  if (operation == "user_fees") return "account_schedule; product modifiers and actual fills still required";
  return "public schedule; not certified account fee";
}

json_value optional_text(const std::optional<std::string>& text) { return text ? json_value(*text) : json_value(); }

}  // namespace

bool check_station_identity(const json_value& parameters, const json_array& features) {
  const std::string* wanted = parameters["station"].if_string();
  for (const auto& feature : features) {
    const auto station = station_of_feature(feature);
    // Presence must agree before the texts are compared: a feature without a station fits only
    // when no station text was asked for.
    if (station.has_value() != (wanted != nullptr)) return true;
    if (station && *station != *wanted) return true;
  }
  return false;
}

std::int64_t economics_ttl_seconds(const json_value& parameters) {
  const auto ttl = parameters["economics_ttl_seconds"].as_i64();
  // A value that is not a signed 64-bit integer takes the default instead of being clamped, so
  // 99999999999999999999 gives 900, not 86400.
  if (!ttl) return kDefaultTtlSeconds;
  return std::clamp(*ttl, kMinTtlSeconds, kMaxTtlSeconds);
}

Result<source_response> describe_source_response(const response_facts& facts, std::string raw_body,
                                                 json_value document) {
  // Runs before the identity check, so an error answer is reported as such even when its identity
  // fields are missing.
  if (is_upstream_error(document)) return fail("upstream_data_error");
  if (auto ok = check_identity(facts.source_id, facts.operation, facts.parameters, document); !ok)
    return fail(ok.error());

  // Read once, so that the receipt and expiry times are based on the same instant.
  const unix_time received = now_unix();
  const bool account_source = facts.source_id == "ethfi_account";
  json_value meta = json_value::object();
  meta.set("venue", facts.source_id);
  meta.set("provider", facts.entry.name);
  meta.set("source_type", facts.entry.provider ? "provider_api" : "native_api");
  meta.set("operation", facts.operation);
  meta.set("endpoint_domain", facts.host);
  meta.set("api_version", kApiVersion);
  meta.set("request_binding", account_source ? json_value() : request_binding(facts.parameters));
  meta.set("requested_at", facts.requested_at);
  meta.set("received_at", format_rfc3339(received));
  // An empty licence text is kept; "unknown" stands for an absent or non-text value.
  const std::string* license = facts.parameters["license"].if_string();
  meta.set("license", license ? *license : std::string("unknown"));
  meta.set("sensitive", account_source || facts.operation == "user_fees");
  meta.set("quality", json_value(json_array{json_value(kQualityNote)}));
  meta.set("limitation", facts.entry.limitation);
  meta.set("etag", optional_text(facts.headers.etag));
  meta.set("last_modified", optional_text(facts.headers.last_modified));
  meta.set("server_date", optional_text(facts.headers.date));
  meta.set("response_sha256", sha256_hex(raw_body));
  // Covers the full parameters, so a change to one that the binding omits still gives another
  // fingerprint.
  json_value fingerprint(json_array{json_value(facts.source_id), json_value(facts.operation), facts.parameters});
  meta.set("request_fingerprint", sha256_hex(to_compact_json(fingerprint)));
  if (is_economics_operation(facts.operation)) {
    const std::int64_t ttl = economics_ttl_seconds(facts.parameters);
    meta.set("ttl_seconds", ttl);
    // Only the seconds move: receipt at 00:00:00.5 with 900 seconds expires at 00:15:00.5.
    meta.set("expires_at", format_rfc3339({received.seconds + ttl, received.nanos}));
    meta.set("economic_scope", economic_scope(facts.operation));
  }
  // The moves come last because the hash above still reads the raw body.
  return source_response{std::move(raw_body), std::move(document), std::move(meta)};
}

}  // namespace varnoke
