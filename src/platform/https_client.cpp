/*
 * Carries out a single HTTPS request with libcurl and returns either the response or a classified
 * failure. https_exchange() checks the URL and headers, builds curl's lists, sets the options and
 * blocks in curl_easy_perform(), which calls on_header() and on_body() as data arrives. Both
 * callbacks fill one exchange_state, and either can end the transfer early by returning 0 after
 * setting aborted_on_purpose. That flag later decides whether curl's error still counts as a
 * response; other errors go through classify().
 */
#include "platform/https_client.h"

#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace varnoke {

namespace {

struct easy_deleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct slist_deleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using easy_ptr = std::unique_ptr<CURL, easy_deleter>;
using slist_ptr = std::unique_ptr<curl_slist, slist_deleter>;

// One per exchange, on the stack of https_exchange(); both callbacks reach it through curl's user
// pointer. It borrows the request and the handle.
struct exchange_state {
  const http_request* request = nullptr;
  CURL* handle = nullptr;
  http_response response;
  bool headers_done = false;
  bool aborted_on_purpose = false;
};

std::string trim_blanks(std::string s) {
  const char* blanks = " \t\r\n";
  // For an all-blank string find_last_not_of() gives npos, and npos + 1 wraps to 0, so everything
  // is erased.
  s.erase(s.find_last_not_of(blanks) + 1);
  s.erase(0, s.find_first_not_of(blanks));
  return s;
}

// Header lines of every response pass here; each new status line starts over, so
// only the final response's headers are kept. The end of a final (non-1xx) header
// block is where the body decision is taken, before any body byte is read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<exchange_state*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    st->response.headers.clear();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(st->handle, CURLINFO_RESPONSE_CODE, &status);
    // An interim block such as 103 ends in a blank line too; it is passed over, and the next
    // status line clears its headers.
    if (status >= 200) {
      st->response.status = status;
      st->headers_done = true;
      if (st->request->want_body && !st->request->want_body(status)) {
        st->response.body_skipped = true;
        st->aborted_on_purpose = true;
        return 0;
      }
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos)
    st->response.headers.push_back({line.substr(0, colon), trim_blanks(line.substr(colon + 1))});
  return n;
}

// Keeps at most body_cap bytes. The body never grows past the cap, so the subtraction cannot wrap.
// With a cap of 100 and 60 bytes held, a chunk of 50 adds 40 and stops the transfer, while a chunk
// of 40 fills the cap exactly and is not over it.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<exchange_state*>(user);
  const size_t n = size * count;
  std::string& body = st->response.body;
  const size_t room = st->request->body_cap - body.size();
  if (n > room) {
    body.append(data, room);
    st->response.body_over_cap = true;
    st->aborted_on_purpose = true;
    return 0;
  }
  body.append(data, n);
  return n;
}

http_failure classify(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return http_failure::timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return http_failure::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
      return http_failure::tls;
    // Codes without a case of their own land here, such as the unsupported protocol that an http
    // URL gives.
    default:
      return http_failure::transfer;
  }
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The system bundle plus the test CA, as one in-memory PEM blob.
std::optional<std::string> trust_blob(CURL* h, const std::string& extra_ca_file) {
  char* default_bundle = nullptr;
  // The blob takes the place of curl's default CA file, so that bundle has to be copied into it. A
  // missing or unreadable system bundle is left out, but an unreadable extra file fails the whole
  // call.
  curl_easy_getinfo(h, CURLINFO_CAINFO, &default_bundle);
  std::string blob;
  if (default_bundle) {
    if (auto system = read_file(default_bundle)) blob = *system + "\n";
  }
  auto extra = read_file(extra_ca_file);
  if (!extra) return std::nullopt;
  return blob + *extra;
}

// A header that could end its line early (CR, LF) or be cut short (NUL) would
// let outside text add headers of its own or change what is sent.
bool is_safe_header_text(const std::string& text) {
  // The explicit length 3 keeps the NUL in the set; without it the string would end after "\r\n".
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool is_safe_url(const std::string& url) {
  // Read as unsigned, so that bytes from 0x80 up pass instead of turning negative and comparing
  // below 0x20.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return !url.empty();
}

}  // namespace

void https_client_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<http_response, http_error> https_exchange(const http_request& request) {
  https_client_global_init();
  auto unavailable = [] { return std::unexpected(http_error{http_failure::client_unavailable, 0}); };
  if (!is_safe_url(request.url)) return std::unexpected(http_error{http_failure::invalid_request, 0});
  for (const auto& hd : request.headers) {
    // A colon in the name would shift the split: name "A:B" with value "c" would be sent as header
    // A with value "B: c".
    if (hd.name.empty() || !is_safe_header_text(hd.name) || !is_safe_header_text(hd.value) ||
        hd.name.find(':') != std::string::npos)
      return std::unexpected(http_error{http_failure::invalid_request, 0});
  }
  easy_ptr easy(curl_easy_init());
  if (!easy) return unavailable();
  CURL* h = easy.get();

  exchange_state st;
  st.request = &request;
  st.handle = h;

  slist_ptr headers;
  for (const auto& hd : request.headers) {
    std::string line = hd.name + ": " + hd.value;
    // Append returns the list's head, or null with the old list intact and still owned. For a list
    // that already has entries the head is the same pointer, so it is released before reset(),
    // which would otherwise free the list it is about to hold.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return unavailable();
    headers.release();
    headers.reset(grown);
  }
  if (request.body) {
    // No 100-continue round trip.
    curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
    if (!grown) return unavailable();
    headers.release();
    headers.reset(grown);
  }
  slist_ptr resolve;
  if (request.pin) {
    // curl's form "HOST:PORT:ADDR[,ADDR]...", IPv6 addresses in brackets.
    std::string entry = request.pin->host + ":" + std::to_string(request.pin->port) + ":";
    for (std::size_t i = 0; i < request.pin->addresses.size(); ++i) {
      const std::string& a = request.pin->addresses[i];
      if (i) entry += ",";
      // Brackets keep the colons of an IPv6 address apart from the separators: "::1" becomes
      // "[::1]".
      entry += a.find(':') == std::string::npos ? a : "[" + a + "]";
    }
    resolve.reset(curl_slist_append(nullptr, entry.c_str()));
    if (!resolve) return unavailable();
  }
  slist_ptr connect_to;
  for (const auto& entry : request.transport.connect_to) {
    curl_slist* grown = curl_slist_append(connect_to.get(), entry.c_str());
    if (!grown) return unavailable();
    connect_to.release();
    connect_to.reset(grown);
  }

  bool ok = true;
  // The first option that fails makes ok false, and the rest are skipped; ok is checked once
  // before the transfer. curl_easy_setopt() is variadic, so numbers must arrive as exactly the
  // type curl reads, hence the 0L and the casts to long.
  auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(h, opt, value) == CURLE_OK; };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_MAXREDIRS, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_NOPROGRESS, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Environment proxies never apply; a profile's own proxy always names its port.
  set(CURLOPT_PROXY, request.proxy ? request.proxy->c_str() : "");
  set(CURLOPT_NOPROXY, "");
  // The proxy's own answer to CONNECT is not the response.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &st);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &st);
  if (headers) set(CURLOPT_HTTPHEADER, headers.get());
  if (connect_to) set(CURLOPT_CONNECT_TO, connect_to.get());
  if (resolve) set(CURLOPT_RESOLVE, resolve.get());
  // Declared outside the block because CURL_BLOB_NOCOPY makes curl read these bytes in place
  // during the transfer.
  std::string trust;
  if (!request.transport.extra_ca_file.empty()) {
    auto blob = trust_blob(h, request.transport.extra_ca_file);
    if (!blob) return unavailable();
    trust = std::move(*blob);
    curl_blob b{trust.data(), trust.size(), CURL_BLOB_NOCOPY};
    set(CURLOPT_CAINFO_BLOB, &b);
  }
  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    set(CURLOPT_POST, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // curl does not copy POSTFIELDS, so the request's body must stay unchanged until the transfer
  // ends. The explicit size lets a body contain NUL bytes.
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
  }
  if (!ok) return unavailable();

  const CURLcode rc = curl_easy_perform(h);
  // Stopping on purpose (over the cap, an unwanted body) makes curl report a
  // write error; the recorded status says what really happened.
  if (rc == CURLE_OK || (st.aborted_on_purpose && st.headers_done)) {
    if (rc == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      st.response.status = status;
    }
    return std::move(st.response);
  }
  http_error error{classify(rc), static_cast<int>(rc)};
  // A proxy that answered CONNECT with anything but 2xx refused the tunnel:
  // the connection could not be established, whatever code curl reports for it.
  long tunnel_status = 0;
  // Zero means no proxy answered a CONNECT. A 407 gives 4 after the division and becomes connect;
  // a timeout keeps its own kind.
  if (error.kind != http_failure::timeout &&
      curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel_status) == CURLE_OK && tunnel_status != 0 &&
      tunnel_status / 100 != 2)
    error.kind = http_failure::connect;
  // The failure came after the final headers, for instance in a body cut off midway, so the caller
  // still gets status and headers.
  if (st.headers_done) {
    error.status = st.response.status;
    error.headers = std::move(st.response.headers);
  }
  return std::unexpected(std::move(error));
}

}  // namespace varnoke
