/*
 * Checks the URL parser from three sides. A table pairs inputs with the serialized form they must
 * reach, or with a null pointer when they must be refused. A second test looks at the separate
 * components, the origin and the default ports. The last one builds pseudo-random texts and
 * requires that href, parsed again, gives the same href. In each case text goes through parse_url
 * first, and the members are read only after the result is known to hold a value.
 */
#include "common/url.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

// Expected hrefs taken from Node's WHATWG URL implementation; nullptr: not a URL
// here. Other schemes are refused on purpose: the program only speaks http(s).
TEST(Url, ParsesAndSerializesLikeTheUrlStandard) {
  struct row {
    const char* input;
    const char* href;
  } rows[] = {
      {"https://id-a.varnoke.test", "https://id-a.varnoke.test/"},
      {"https://ID-A.Varnoke.TEST:443/", "https://id-a.varnoke.test/"},
      {"HTTPS://id-a.varnoke.test:8080", "https://id-a.varnoke.test:8080/"},
      {"https://id-a.varnoke.test:08080/", "https://id-a.varnoke.test:8080/"},
      {"https://id-a.varnoke.test:65535", "https://id-a.varnoke.test:65535/"},
      {"https://id-a.varnoke.test:65536", nullptr},
      {"https://id-a.varnoke.test:", "https://id-a.varnoke.test/"},
      {"https://id-a.varnoke.test:8a", nullptr},
      {"http://id-a.varnoke.test:80/", "http://id-a.varnoke.test/"},
      {"  https://id-a.varnoke.test/\t", "https://id-a.varnoke.test/"},
      {"ht\ntps://id-a.varn\toke.test/", "https://id-a.varnoke.test/"},
      {"https:id-a.varnoke.test", "https://id-a.varnoke.test/"},
      {"https:\\\\\\id-a.varnoke.test\\x\\y", "https://id-a.varnoke.test/x/y"},
      {"https://user:pa:ss@h/", "https://user:pa%3Ass@h/"},
      {"https://a@b@c/", "https://a%40b@c/"},
      {"https://@h/", "https://h/"},
      {"https://u@/", nullptr},
      {"https://h/a/./b/../c", "https://h/a/c"},
      {"https://h/a/%2e/b/%2E%2e/c", "https://h/a/c"},
      {"https://h/a/..", "https://h/"},
      {"https://h/a/.", "https://h/a/"},
      {"https://h/..", "https://h/"},
      {"https://h/ \"<>`{}?a b\"'<>#f \"<>`", "https://h/%20%22%3C%3E%60%7B%7D?a%20b%22%27%3C%3E#f%20%22%3C%3E%60"},
      {"https://h?", "https://h/?"},
      {"https://h#", "https://h/#"},
      {"https://h/?#", "https://h/?#"},
      {"https://%69d-a.varnoke.test/", "https://id-a.varnoke.test/"},
      {"https://id-a.varnoke.test%2F/", nullptr},
      {"https://Bücher.de/", "https://xn--bcher-kva.de/"},
      {"https://xn--bcher-kva.de", "https://xn--bcher-kva.de/"},
      {"https://xn--a.com", nullptr},
      {"https://a..b", "https://a..b/"},
      {"https://­", nullptr},
      {"https://a b", nullptr},
      {"https://a%20b", nullptr},
      {"https://a<b", nullptr},
      {"https://0x7f.0.0.1", "https://127.0.0.1/"},
      {"https://127.1", "https://127.0.0.1/"},
      {"https://0177.0.0.1", "https://127.0.0.1/"},
      {"https://2130706433", "https://127.0.0.1/"},
      {"https://4294967296", nullptr},
      {"https://1.2.3.4.5", nullptr},
      {"https://1.2.3.256", nullptr},
      {"https://1.2.3.4.", "https://1.2.3.4/"},
      {"https://a.1", nullptr},
      {"https://a.0x", nullptr},
      {"https://09", nullptr},
      {"https://[::1]", "https://[::1]/"},
      {"https://[0:0:0:0:0:0:0:1]:443", "https://[::1]/"},
      {"https://[1:0:0:2:0:0:0:3]", "https://[1:0:0:2::3]/"},
      {"https://[::ffff:127.0.0.1]", "https://[::ffff:7f00:1]/"},
      {"https://[1::2::3]", nullptr},
      {"https://[::1", nullptr},
      {"https://[1:2:3:4:5:6:7:8:9]", nullptr},
      {"https://[::1]x", nullptr},
      {"https://[0:0::1:0:0]", "https://[::1:0:0]/"},
      {"https://[FE80::1%25eth0]", nullptr},
      {"ftp://h/", nullptr},  // only http and https are parsed,
      {"mailto:a@b", nullptr},
      {"/relative", nullptr},
      {"https://", nullptr},
      {"https:///", nullptr},
      {"https://h:443x", nullptr},
      {"https://K.com", "https://k.com/"},
      {"https://faß.de", "https://xn--fa-hia.de/"},
      {"https://h/é?é#é", "https://h/%C3%A9?%C3%A9#%C3%A9"},
      {"https://h/%zz%41", "https://h/%zz%41"},
      {"https://Ａ.com", "https://a.com/"},
  };
  for (const auto& r : rows) {
    // The rows share the same assertions, so the trace names the input that failed.
    SCOPED_TRACE(r.input);
    auto u = parse_url(r.input);
    if (r.href == nullptr) {
      // The streamed href() runs only when the expectation fails, which is exactly when the
      // optional holds a value to read.
      EXPECT_FALSE(u.has_value()) << u->href();
    } else {
      // Has to be an ASSERT: the next line dereferences the optional, which is undefined when it
      // is empty.
      ASSERT_TRUE(u.has_value());
      EXPECT_EQ(u->href(), r.href);
    }
  }
}

TEST(Url, ComponentsAndOrigin) {
  // Mixed case throughout shows which parts are lower-cased: scheme and host are, user name and
  // password keep their letters.
  auto u = parse_url("HTTPS://User:Pw@ID-A.varnoke.test:8080/p?q#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "User");
  EXPECT_EQ(u->password, "Pw");
  EXPECT_EQ(u->host, "id-a.varnoke.test");
  // Comparing an optional with a plain number is also false when it is empty, so a dropped port
  // fails here too.
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->path, "/p");
  EXPECT_EQ(u->query, "q");
  EXPECT_EQ(u->fragment, "f");
  EXPECT_EQ(u->origin(), "https://id-a.varnoke.test:8080");

  auto bare = parse_url("https://h?#");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->query, "");  // a bare "?" is an empty query, not none
  EXPECT_EQ(bare->fragment, "");
  EXPECT_EQ(parse_url("https://h:443")->port, std::nullopt);
  EXPECT_EQ(parse_url("https://h:443")->port_or_default(), 443);
  EXPECT_EQ(parse_url("http://h")->port_or_default(), 80);
  EXPECT_FALSE(parse_url("https://h/\xFF"));  // invalid UTF-8
}

}  // namespace
}  // namespace varnoke

namespace varnoke {
namespace {

// Serializing is a fixed point: the href of any accepted text parses back to itself.
TEST(Url, HrefParsesBackToItself) {
  // Pieces rather than random bytes, so that delimiters, dots and escapes meet often. The
  // non-ASCII pieces are whole UTF-8 sequences, so joining pieces never breaks the encoding.
  static const std::string alphabet[] = {
      "h", "t", "p", "s", ":", "/", "\\", "?", "#", "@", "[", "]", ".", "%", "2", "e", "E", "0",
      "x", "1", "9", "A", "-", " ", "\t", "\xC3\xBC", "\xE2\x80\x8D", "xn--", "::", "%41", "%2e", "\xEF\xBC\xA1"};
  // A fixed seed repeats the same texts on every run. It must not be zero, because shifts and
  // exclusive-ors would then yield zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    // Half of the texts start without slashes, a form the parser also accepts, as the
    // "https:id-a.varnoke.test" row shows.
    std::string text = (next() % 2) ? "https://" : "http:";
    const int n = static_cast<int>(next() % 16);
    for (int k = 0; k < n; ++k) text += alphabet[next() % std::size(alphabet)];
    auto u = parse_url(text);
    // Refusal is a fine outcome for random text; only accepted texts owe the round trip.
    if (!u) continue;
    ++accepted;
    auto again = parse_url(u->href());
    ASSERT_TRUE(again) << text << " -> " << u->href();
    ASSERT_EQ(again->href(), u->href()) << text;
  }
  // Keeps the loop from passing emptily: a parser that refused nearly everything would skip the
  // checks above.
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace varnoke
