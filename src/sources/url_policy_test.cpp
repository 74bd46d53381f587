#include "sources/url_policy.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

TEST(UrlPolicy, UrlTextsByScheme) {
  using k = url_text::kind;
  const std::pair<const char*, k> cases[] = {
      {"https://a.example/x", k::http},  {"HTTP://a.example", k::http},     {"  https://a.example", k::http},
      {"socks5://p.example:1080", k::other_scheme}, {"ftp://x", k::other_scheme}, {"mailto:x", k::other_scheme},
      {"h\tttps://a.example", k::http},  {"a.example:8080", k::other_scheme},
      {"not a url", k::invalid},         {"", k::invalid},                  {"https://", k::invalid},
      {"https://a b.example", k::invalid}, {"//a.example", k::invalid},     {"1http://x", k::invalid},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_url_text(text).what, want) << text;
  EXPECT_EQ(read_url_text("HTTPS://A.Example:443/p").parsed->href(), "https://a.example/p");
}

TEST(UrlPolicy, DomainsMatchExactly) {
  const std::vector<std::string> domains = {"api.example.com", "clob.example.com"};
  EXPECT_TRUE(domain_allowed(domains, "clob.example.com"));
  for (const char* host : {"API.example.com", "x.api.example.com", "example.com", "api.example.com.", ""})
    EXPECT_FALSE(domain_allowed(domains, host)) << host;
  EXPECT_FALSE(domain_allowed({}, "api.example.com"));
}

TEST(UrlPolicy, QueryKeysThatLookSecret) {
  for (const char* q : {"apiKey=1", "monkey=banana", "X-Auth=1", "a=1&Token=2", "api%5Fkey=1", "pass%77ord=x", "the+key=1",
                        "PASSWORD", "my%20secret=", "%E2%84%AAey=1"})
    EXPECT_TRUE(query_has_secret_key(std::string(q))) << q;
  for (const char* q : {"", "a=key", "page=2&limit=token", "ke=y", "%zz=1", "k%65=y&"})
    EXPECT_FALSE(query_has_secret_key(std::string(q))) << q;
  EXPECT_FALSE(query_has_secret_key(std::nullopt));
}

TEST(UrlPolicy, PublicDomainNames) {
  EXPECT_TRUE(is_public_domain_name("data.provider.example"));
  EXPECT_TRUE(is_public_domain_name("local.example.com"));
  for (const char* host : {"127.0.0.1", "203.0.113.10", "[::1]", "[2001:db8::1]", "localhost", "intranet",
                           "printer.local", ""})
    EXPECT_FALSE(is_public_domain_name(host)) << host;
}

TEST(UrlPolicy, PublicAddresses) {
  for (const char* a : {"8.8.8.8", "203.0.113.10", "100.63.255.255", "100.128.0.0", "172.15.255.255", "172.32.0.0",
                        "169.253.0.1", "223.255.255.255", "2001:4860::8888", "::ffff:8.8.8.8", "fbff::1", "fec0::1"})
    EXPECT_TRUE(is_public_address(a)) << a;
  for (const char* a : {"0.0.0.0", "0.1.2.3", "127.0.0.1", "127.255.0.9", "10.20.30.40", "172.16.0.1",
                        "172.31.255.255", "192.168.1.1", "169.254.169.254", "100.64.0.1", "100.127.255.255",
                        "224.0.0.1", "239.255.255.255", "::", "::1", "fe80::1", "febf::1", "fc00::1", "fd12:3456::1",
                        "ff02::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1", "not-an-address", ""})
    EXPECT_FALSE(is_public_address(a)) << a;
}

}  // namespace
}  // namespace varnoke
