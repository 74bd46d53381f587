/*
 * Tables of inputs and expected verdicts for the URL rules, with no network or name lookup
 * involved. Each test calls one function and names the failing input in its message. Many rows
 * come in pairs on either side of a limit, so a rule that became too wide or too narrow by one
 * step fails on one of them.
 */
#include "sources/url_policy.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

TEST(UrlPolicy, UrlTextsByScheme) {
  using k = url_text::kind;
  // The scheme decides first, before the rest is parsed. In a.example:8080 the text before the
  // colon is a valid scheme, since dots may follow the first letter, so it is another scheme and
  // not a host with a port. A tab inside https is dropped, while 1http fails because a scheme must
  // begin with a letter.
  const std::pair<const char*, k> cases[] = {
      {"https://a.example/x", k::http},  {"HTTP://a.example", k::http},     {"  https://a.example", k::http},
      {"socks5://p.example:1080", k::other_scheme}, {"ftp://x", k::other_scheme}, {"mailto:x", k::other_scheme},
      {"h\tttps://a.example", k::http},  {"a.example:8080", k::other_scheme},
      {"not a url", k::invalid},         {"", k::invalid},                  {"https://", k::invalid},
      {"https://a b.example", k::invalid}, {"//a.example", k::invalid},     {"1http://x", k::invalid},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_url_text(text).what, want) << text;
  // parsed is set only for kind http, so this dereference relies on that verdict. The href has its
  // scheme and host lower-cased and the default port 443 removed.
  EXPECT_EQ(read_url_text("HTTPS://A.Example:443/p").parsed->href(), "https://a.example/p");
}

TEST(UrlPolicy, DomainsMatchExactly) {
  const std::vector<std::string> domains = {"api.example.com", "clob.example.com"};
  EXPECT_TRUE(domain_allowed(domains, "clob.example.com"));
  // Neither a subdomain nor a parent domain matches, and case and a trailing dot count as
  // differences.
  for (const char* host : {"API.example.com", "x.api.example.com", "example.com", "api.example.com.", ""})
    EXPECT_FALSE(domain_allowed(domains, host)) << host;
  // An empty list allows no host; it does not mean that there is no restriction.
  EXPECT_FALSE(domain_allowed({}, "api.example.com"));
}

TEST(UrlPolicy, QueryKeysThatLookSecret) {
  // The words are searched anywhere in the decoded key, so monkey is caught for its last three
  // letters, and PASSWORD is caught without an equals sign.
  for (const char* q : {"apiKey=1", "monkey=banana", "X-Auth=1", "a=1&Token=2", "api%5Fkey=1", "pass%77ord=x", "the+key=1",
                        "PASSWORD", "my%20secret=", "%E2%84%AAey=1"})
    EXPECT_TRUE(query_has_secret_key(std::string(q))) << q;
  // Secret words in values pass. In k%65=y& the key decodes to ke, and the text after the last
  // ampersand is one more pair with an empty key, which matches nothing.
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
  const std::pair<const char*, bool> cases[] = {
      // IPv4, with the edges of each special-purpose range
      {"8.8.8.8", true}, {"203.0.113.10", true}, {"223.255.255.255", true},
      {"0.0.0.0", false}, {"0.1.2.3", false}, {"1.0.0.0", true},
      {"9.255.255.255", true}, {"10.20.30.40", false}, {"11.0.0.0", true},
      {"100.63.255.255", true}, {"100.64.0.1", false}, {"100.127.255.255", false}, {"100.128.0.0", true},
      {"127.0.0.1", false}, {"127.255.0.9", false},
      {"169.253.0.1", true}, {"169.254.169.254", false},
      {"172.15.255.255", true}, {"172.16.0.1", false}, {"172.31.255.255", false}, {"172.32.0.0", true},
      {"191.255.255.255", true}, {"192.0.0.0", false}, {"192.0.0.8", false}, {"192.0.0.255", false},
      {"192.0.1.0", true}, {"192.168.1.1", false},
      {"224.0.0.1", false}, {"239.255.255.255", false}, {"240.0.0.0", false}, {"250.1.2.3", false},
      {"255.255.255.255", false},
      // IPv6 of its own
      {"2001:4860::8888", true}, {"2001:db8::10", true}, {"fbff::1", true}, {"fec0::1", true},
      {"fc00::1", false}, {"fd12:3456::1", false}, {"fe80::1", false}, {"febf::1", false}, {"ff02::1", false},
      // IPv4-compatible ::/96, the unspecified and the loopback address among them
      {"::", false}, {"::1", false}, {"::2", false}, {"::10.0.0.1", false}, {"::127.0.0.1", false},
      {"::8.8.8.8", true},
      // IPv4-mapped ::ffff:0:0/96
      {"::ffff:8.8.8.8", true}, {"::ffff:0.0.0.0", false}, {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false},
      {"::ffff:192.168.1.1", false}, {"::ffff:240.0.0.1", false},
      // IPv4-translated ::ffff:0:0:0/96
      {"::ffff:0:8.8.8.8", true}, {"::ffff:0:10.0.0.1", false}, {"::ffff:0:127.0.0.1", false},
      // NAT64 64:ff9b::/96
      {"64:ff9b::8.8.8.8", true}, {"64:ff9b::", false}, {"64:ff9b::10.0.0.1", false},
      {"64:ff9b::127.0.0.1", false}, {"64:ff9b::100.64.0.1", false}, {"64:ff9b::255.255.255.255", false},
      // NAT64 for local use 64:ff9b:1::/48: every placement of its prefix lengths must be public
      {"64:ff9b:1:808:808:808:808:808", true},
      {"64:ff9b:1::10.20.30.40", false},       // under a /96 prefix
      {"64:ff9b:1:a14:1e:2800::", false},      // 10.20.30.40 under the /48 prefix itself
      {"64:ff9b:1::8.8.8.8", false},           // under a /64 prefix it would be 0.0.0.8
      {"64:ff9b:1:808:8:808:a00:1", false},    // public but for 10.0.0.1 under a /96 prefix
      // 6to4 2002::/16
      {"2002:808:808::1", true}, {"2002::", false}, {"2002:a00:1::", false}, {"2002:7f00:1::1", false},
      {"2002:c0a8:101:ffff::1", false},
      // beside 2002::/16: read as 6to4 they would carry 0.224.0.1, 0.0.0.0 and 10.0.0.0
      {"2003:e0:1::1", true}, {"2000::1", true}, {"2001:a00::1", true},
      // no numeric address
      {"not-an-address", false}, {"", false}, {"[::1]", false}, {"8.8.8.8 ", false},
  };
  // False stands both for an address that is not public and for a text that is no address, so the
  // last rows cannot tell the two apart.
  for (const auto& [address, is_public] : cases) EXPECT_EQ(is_public_address(address), is_public) << address;
}

}  // namespace
}  // namespace varnoke
