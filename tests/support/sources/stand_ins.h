// Test helpers: the data-service stand-in (api_server.mjs: HTTPS answering as
// any host it is scripted for, with a request log), the CONNECT proxy
// stand-in (connect_proxy.mjs, with a log of its tunnels) and the name-server
// stand-in (dns_server.mjs), all started inside the private network namespace
// and stopped by their process ids. Not thread-safe; one of each per suite.
#pragma once

#include <string>
#include <vector>

#include "build_config.h"
#include "common/json_value.h"
#include "node_service.h"

namespace varnoke::testing {

class api_stand_in {
 public:
  // Listens on port 443 of every address given (IPv4 or IPv6).
  explicit api_stand_in(const std::vector<std::string>& addresses)
      : node_("api-stand-in", std::string(VARNOKE_SOURCE_DIR) + "/tests/support/sources/api_server.mjs",
              args_for(addresses)) {}
  void start() { node_.start(); }
  void stop() { node_.stop(); }
  // Replaces every scripted answer: {"HOST METHOD /path": ANSWER, ...}.
  void script(const json_value& answers) const {
    json_value s = json_value::object();
    s.set("answers", answers);
    node_.write_control("script.json", to_compact_json(s));
  }
  std::vector<json_value> requests() const { return node_.read_lines("requests.jsonl"); }

 private:
  static std::vector<std::string> args_for(const std::vector<std::string>& addresses) {
    std::vector<std::string> args = {"--tls", test_env("VARNOKE_TEST_TLS_DIR")};
    for (const auto& a : addresses) {
      args.push_back("--listen");
      args.push_back((a.find(':') == std::string::npos ? a : "[" + a + "]") + ":443");
    }
    return args;
  }
  node_service node_;
};

class connect_proxy {
 public:
  // A plain HTTP proxy at `plain` and an https proxy at `over_tls` ("ADDR:PORT").
  connect_proxy(const std::string& plain, const std::string& over_tls)
      : node_("connect-proxy", std::string(VARNOKE_SOURCE_DIR) + "/tests/support/sources/connect_proxy.mjs",
              {"--listen", plain, "--tls", test_env("VARNOKE_TEST_TLS_DIR"), "--listen-tls", over_tls}) {}
  void start() { node_.start(); }
  void stop() { node_.stop(); }
  // {"target": "HOST:PORT", "via": "http" | "https"} per tunnel, with
  // "refused": N for a refused one.
  std::vector<json_value> tunnels() const { return node_.read_lines("tunnels.jsonl"); }
  // Every later CONNECT is answered with this status instead of a tunnel; 0 tunnels again.
  void refuse_with(int status) const {
    json_value s = json_value::object();
    s.set("status", status);
    node_.write_control("refuse.json", to_compact_json(s));
  }

 private:
  node_service node_;
};

class dns_stand_in {
 public:
  // Answers on UDP port 53 of `address`.
  explicit dns_stand_in(const std::string& address)
      : node_("dns-stand-in", std::string(VARNOKE_SOURCE_DIR) + "/tests/support/sources/dns_server.mjs",
              {"--listen", address + ":53"}) {}
  void start() { node_.start(); }
  void stop() { node_.stop(); }
  // Replaces the script: {NAME: {"a": [[ADDR, ...], ...], "delay_ms": N}, ...}.
  void script(const json_value& names) const {
    json_value s = json_value::object();
    s.set("names", names);
    node_.write_control("script.json", to_compact_json(s));
  }
  std::vector<json_value> queries() const { return node_.read_lines("queries.jsonl"); }

 private:
  node_service node_;
};

}  // namespace varnoke::testing
