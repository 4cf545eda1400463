#include "base/flags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using tallowmere::flags::FlagSet;
using tallowmere::flags::Outcome;
using Args = std::vector<std::string>;

// A small set with the shapes the agent's own set does not have: a one-letter
// flag, help over two lines, a default needing escapes.
struct Small {
  std::string path;
  std::string label;
  nanoseconds wait{};
  bool v = false;
  bool keep = false;
  FlagSet set{"prog"};
  Small() {
    set.string("path", path, "C:\\x \"y\"", "where");
    set.string("label", label, "", "first line\nsecond line");
    set.duration("wait", wait, seconds(0), "how long");
    set.boolean("v", v, false, "verbose");
    set.boolean("keep", keep, true, "keep it");
  }
};

TEST(Flags, UsageListsFlagsByNameWithDefaults) {
  Small s;
  EXPECT_EQ(s.set.usage(),
            "Usage of prog:\n"
            "  -keep\n"
            "    \tkeep it (default true)\n"
            "  -label string\n"
            "    \tfirst line\n"
            "    \tsecond line\n"
            "  -path string\n"
            "    \twhere (default \"C:\\\\x \\\"y\\\"\")\n"
            "  -v\tverbose\n"
            "  -wait duration\n"
            "    \thow long\n");
}

TEST(Flags, StopsAtTheFirstNonFlag) {
  struct Case {
    const char* what;
    Args args;
    bool v;
    Args rest;
  };
  const Case cases[] = {
      {"plain word", {"word", "-v"}, false, {"word", "-v"}},
      {"lone minus", {"-", "-v"}, false, {"-", "-v"}},
      {"double minus is consumed", {"--", "-v"}, false, {"-v"}},
      {"flag then word", {"-v", "x", "-v=false"}, true, {"x", "-v=false"}},
      {"boolean takes no next argument", {"-v", "false"}, true, {"false"}},
      {"nothing", {}, false, {}},
  };
  for (const Case& c : cases) {
    Small s;
    const auto parsed = s.set.parse(c.args);
    ASSERT_EQ(parsed.outcome, Outcome::parsed) << c.what;
    EXPECT_EQ(s.v, c.v) << c.what;
    EXPECT_EQ(parsed.rest, c.rest) << c.what;
  }
}

TEST(Flags, ValuesAndLastOneWins) {
  Small s;
  const auto parsed =
      s.set.parse({"--path=a", "-path", "b", "-label=", "-wait", "1m30s", "-keep=0", "-v=T", "--label", "-v"});
  ASSERT_EQ(parsed.outcome, Outcome::parsed) << parsed.diagnostics;
  EXPECT_EQ(s.path, "b");
  EXPECT_EQ(s.label, "-v") << "a string flag takes the next argument whatever it holds";
  EXPECT_EQ(s.wait, seconds(90));
  EXPECT_FALSE(s.keep);
  EXPECT_TRUE(s.v);
  EXPECT_EQ(s.set.set_names(), (Args{"keep", "label", "path", "v", "wait"}));
}

TEST(Flags, UnsetFlagsKeepDefaultsAndAreNotListed) {
  Small s;
  ASSERT_EQ(s.set.parse({"-v"}).outcome, Outcome::parsed);
  EXPECT_EQ(s.path, "C:\\x \"y\"");
  EXPECT_TRUE(s.keep);
  EXPECT_EQ(s.set.set_names(), (Args{"v"}));
}

TEST(Flags, HelpUnlessDefined) {
  for (const char* arg : {"-h", "-help", "--help", "-h=x"}) {
    Small s;
    const auto parsed = s.set.parse({"-v", arg, "-bogus"});
    EXPECT_EQ(parsed.outcome, Outcome::help) << arg;
    EXPECT_EQ(parsed.diagnostics, s.set.usage()) << arg;
  }
  std::string h;
  FlagSet own("prog");
  own.string("h", h, "", "host");
  const auto parsed = own.parse({"-h", "x"});
  EXPECT_EQ(parsed.outcome, Outcome::parsed);
  EXPECT_EQ(h, "x");
}

}  // namespace
