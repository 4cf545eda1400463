#include "agent/http_url.hpp"

#include <gtest/gtest.h>

namespace tallowmere::agent {
namespace {

TEST(HttpUrlTest, ParseAndWriteBack) {
  struct Case {
    const char* text;
    const char* written;  // nothing: the text does not parse
    const char* host;
    std::uint16_t port;
    const char* target;
  } cases[] = {
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787/", "127.0.0.1", 8787, "/"},
      {"HTTPS://Svc.Example/api/v1?x=1#frag", "https://Svc.Example/api/v1?x=1", "svc.example", 443, "/api/v1?x=1"},
      {"http://[::1]:8080/a", "http://[::1]:8080/a", "::1", 8080, "/a"},
      {"http://[2001:DB8::1]/", "http://[2001:DB8::1]/", "2001:db8::1", 80, "/"},
      {"http://user:pw@host:/x", "http://user:pw@host/x", "host", 80, "/x"},
      {"http://h:080/a/./b/../c", "http://h:80/a/c", "h", 80, "/a/c"},
      {"http://h:000000000000000000000443/", "http://h:443/", "h", 443, "/"},
      {"http://h/a/..", "http://h/", "h", 80, "/"},
      {"http://h?q", "http://h/?q", "h", 80, "/?q"},
      {"ftp://files.example", "ftp://files.example/", "files.example", 0, "/"},
      {"http://exa mple.com/", nullptr, "", 0, ""},
      {"http://h/\x01", nullptr, "", 0, ""},
      {"http://", nullptr, "", 0, ""},
      {"http:///api", nullptr, "", 0, ""},
      {"http://user@:80/", nullptr, "", 0, ""},
      {"http:/h", nullptr, "", 0, ""},
      {"://h", nullptr, "", 0, ""},
      {"1http://h", nullptr, "", 0, ""},
      {"localhost:8787", nullptr, "", 0, ""},
      {"http://h:65536/", nullptr, "", 0, ""},
      {"http://h:99999999999999999999/", nullptr, "", 0, ""},
      {"http://h:+80/", nullptr, "", 0, ""},
      {"http://h:8a/", nullptr, "", 0, ""},
      {"http://a:1:2/", nullptr, "", 0, ""},
      {"http://[::1/", nullptr, "", 0, ""},
      {"http://[::1]x/", nullptr, "", 0, ""},
      {"http://[host]/", nullptr, "", 0, ""},
      {"http://a<b/", nullptr, "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.text);
    if (c.written == nullptr) {
      ASSERT_FALSE(url) << c.text;
      EXPECT_TRUE(url.error().message().starts_with("parse \"")) << url.error().message();
      continue;
    }
    ASSERT_TRUE(url) << c.text << ": " << url.error().message();
    EXPECT_EQ(url->text(), c.written) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
    EXPECT_EQ(url->target(), c.target) << c.text;
  }
}

TEST(HttpUrlTest, ResolveReferences) {
  // The examples of RFC 3986 section 5.4, over an http base.
  const auto base = Url::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  struct Case {
    const char* reference;
    const char* want;
  } cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"https://other:8443/x?1", "https://other:8443/x?1"},
  };
  for (const auto& c : cases) {
    const auto next = base->resolve(c.reference);
    ASSERT_TRUE(next) << c.reference << ": " << next.error().message();
    EXPECT_EQ(next->text(), c.want) << c.reference;
  }
  for (const char* bad : {"http://exa mple/", "//", "http:x", "/a b"}) {
    const auto next = base->resolve(bad);
    ASSERT_FALSE(next) << bad;
    EXPECT_TRUE(next.error().message().starts_with("failed to parse Location header \"")) << next.error().message();
  }
}

TEST(HttpUrlTest, CredentialsStayOnRelativeReferencesAndOutOfMessages) {
  const auto base = Url::parse("http://user:secret@h/a/b");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->redacted(), "http://user:xxxxx@h/a/b");
  EXPECT_EQ(base->userinfo(), "user:secret");
  const auto next = base->resolve("c");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->text(), "http://user:secret@h/a/c");
  const auto elsewhere = base->resolve("http://other/");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->userinfo(), std::nullopt);
  const auto no_password = Url::parse("http://user@h/");
  ASSERT_TRUE(no_password);
  EXPECT_EQ(no_password->redacted(), "http://user@h/");
}

TEST(HttpUrlTest, RedactedUrlHidesOnlyAPassword) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://user:secret@service.example/api/v1", "https://user:xxxxx@service.example/api/v1"},
      {"HTTP://Service.Example:8443//a/../b", "HTTP://Service.Example:8443//a/../b"},  // as given, not normalised
      {"http://user@h/", "http://user@h/"},
      {"http://user:@h/", "http://user:@h/"},  // an empty password hides nothing
      {"not a url", "not a url"},
      {"user:secret@host", "(address)"},  // no URL, but it may hold credentials
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedURL(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace tallowmere::agent
