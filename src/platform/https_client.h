// One HTTPS exchange over libcurl: a fresh connection per request, HTTP/1.1,
// TLS 1.2+ with peer and host verification, no redirects, no cookies, .netrc,
// HSTS or alt-svc, environment proxies ignored, never verbose. Callable from
// any thread; call https_client_global_init() once before threads start.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnoke {

struct http_header {
  std::string name;
  std::string value;
};

// Test seam: only test code sets these, through this API. No setting,
// environment variable or flag of the program reaches them.
struct transport_options {
  std::string extra_ca_file;            // PEM trusted beside the system bundle
  std::vector<std::string> connect_to;  // curl form "HOST:PORT:CONNECT-HOST:CONNECT-PORT"
};

// Addresses to connect to in place of resolving the URL's host: the caller
// resolved and checked them, so no second resolution can change where the
// connection goes. Numeric IPv4 or IPv6 texts.
struct pinned_host {
  std::string host;
  std::uint16_t port = 443;
  std::vector<std::string> addresses;
};

struct http_request {
  std::string method = "GET";
  std::string url;  // the serialized href of our own URL parser; https only
  std::vector<http_header> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{8000};  // bounds the whole exchange
  std::size_t body_cap = 1 << 20;           // bytes kept at most; more marks body_over_cap
  std::optional<std::string> proxy;         // "scheme://host:port", explicit port
  std::optional<pinned_host> pin;
  // When set and false for the final status, the body is not read at all.
  std::function<bool(long status)> want_body;
  transport_options transport;
};

struct http_response {
  long status = 0;
  std::vector<http_header> headers;  // of the final response, as received
  std::string body;                  // at most body_cap bytes
  bool body_over_cap = false;        // the server sent more than body_cap bytes
  bool body_skipped = false;         // want_body refused the status
};

enum class http_failure {
  client_unavailable,  // the handle could not be created or configured
  invalid_request,     // a header holds CR, LF or NUL, or the URL holds a blank or control byte
  timeout,
  connect,  // name resolution, refused or unreachable, a proxy unreachable or refusing the tunnel
  tls,      // handshake or certificate verification
  transfer, // anything else while sending or reading
};

struct http_error {
  http_error(http_failure k, int code = 0) : kind(k), curl_code(code) {}
  http_failure kind;
  int curl_code = 0;
  // Set when the final response's headers had arrived before the failure (a
  // body that could not be read whole): its status and headers. 0 otherwise.
  long status = 0;
  std::vector<http_header> headers;
};

// The response, or why there was none. Never logs; no header value reaches an error.
std::expected<http_response, http_error> https_exchange(const http_request& request);

void https_client_global_init();

}  // namespace varnoke
