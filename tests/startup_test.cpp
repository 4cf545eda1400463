/*
 * Follows the agent's start from the command line to the configuration it runs with.
 * parse_command_line() turns arguments into Options, and startup_config() merges these with the
 * stored file, deciding for server, name and interval which source wins. Changing the server drops
 * the registration, and nothing is written back to the file. The device name taken from the host
 * is tested separately.
 */
#include "agent/startup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using tallowmere::Error;
using tallowmere::Result;
using tallowmere::agent::Config;
using tallowmere::agent::device_name_from_host;
using tallowmere::agent::Options;
using tallowmere::agent::parse_command_line;
using tallowmere::agent::startup_config;
using tallowmere::flags::Outcome;
using tallowmere::testing::read_text;
using tallowmere::testing::TempDir;
using tallowmere::testing::write_text;
using Args = std::vector<std::string>;

constexpr char kDefaultServer[] = "https://service.example/api/v1";
constexpr char kDefaultConfig[] = "/cfg/Tallowmere/agent.json";

// A parse failure is recorded but does not end the test, so the options come back either way. The
// program name is passed apart and is not part of args.
Options parse(const Args& args) {
  const auto line = parse_command_line("agent", args, kDefaultServer, kDefaultConfig);
  EXPECT_EQ(line.outcome, Outcome::parsed) << line.diagnostics;
  return line.options;
}

TEST(CommandLine, Defaults) {
  const Options o = parse({});
  EXPECT_EQ(o.server, kDefaultServer);
  // Kept apart from the value, because a server given explicitly is treated differently from the
  // same address coming from the default.
  EXPECT_FALSE(o.server_given);
  EXPECT_EQ(o.config_path, kDefaultConfig);
  EXPECT_EQ(o.name, "");
  EXPECT_EQ(o.interval, seconds(60));
  EXPECT_FALSE(o.mock);
  EXPECT_FALSE(o.once);
  EXPECT_TRUE(o.claim);
  EXPECT_FALSE(o.version);
}

TEST(CommandLine, ReadsFlagsAsWritten) {
  struct Case {
    const char* what;
    Args args;
    // A plain function pointer is enough as the lambdas below capture nothing.
    void (*check)(const Options&);
  };
  // One dash and two mean the same. A boolean takes a value only after "=", so in "-claim false"
  // the flag is set to true and "false" is the first argument that is no flag, which ends the
  // reading before -once. A flag with a value takes the next argument whatever it looks like, even
  // "-once".
  const Case cases[] = {
      {"claim false as a separate word stops reading", {"-claim", "false", "-once"},
       [](const Options& o) {
         EXPECT_TRUE(o.claim);
         EXPECT_FALSE(o.once);
       }},
      {"claim with =", {"--claim=false", "-once"},
       [](const Options& o) {
         EXPECT_FALSE(o.claim);
         EXPECT_TRUE(o.once);
       }},
      {"name takes the next argument", {"-name", "-once"},
       [](const Options& o) {
         EXPECT_EQ(o.name, "-once");
         EXPECT_FALSE(o.once);
       }},
      {"last value wins", {"-name=a", "-name", "b", "-mock", "-mock=0", "-interval=20s", "-interval", "1.5m"},
       [](const Options& o) {
         EXPECT_EQ(o.name, "b");
         EXPECT_FALSE(o.mock);
         // 1.5m is 90 seconds and replaces the earlier 20s.
         EXPECT_EQ(o.interval, seconds(90));
       }},
      {"explicit empty server counts as given", {"-server="},
       [](const Options& o) {
         EXPECT_EQ(o.server, "");
         EXPECT_TRUE(o.server_given);
       }},
      {"server equal to the default counts as given", {"--server", kDefaultServer},
       [](const Options& o) {
         EXPECT_EQ(o.server, kDefaultServer);
         EXPECT_TRUE(o.server_given);
       }},
      {"flags after -- are not read", {"-once", "--", "-server", "x", "-version"},
       [](const Options& o) {
         EXPECT_TRUE(o.once);
         EXPECT_FALSE(o.server_given);
         EXPECT_FALSE(o.version);
       }},
      {"config path untrimmed", {"-config", " rel/agent.json "},
       [](const Options& o) { EXPECT_EQ(o.config_path, " rel/agent.json "); }},
      {"all booleans", {"-mock", "-once=t", "-version=True", "-claim=F"},
       [](const Options& o) {
         EXPECT_TRUE(o.mock);
         EXPECT_TRUE(o.once);
         EXPECT_TRUE(o.version);
         EXPECT_FALSE(o.claim);
       }},
  };
  for (const Case& c : cases) {
    // Names the case in failures raised inside parse() and check() as well.
    SCOPED_TRACE(c.what);
    c.check(parse(c.args));
  }
}

TEST(Hostname, TrimmedCutTo40CodePointsOrFallback) {
  struct Case {
    const char* what;
    Result<std::string> host;
    std::string want;
  };
  // 节 takes three bytes in UTF-8, so a cut at 40 bytes would leave 13 characters and a piece of
  // the next. Counted in code points, 40 whole characters remain.
  std::string chinese45;
  std::string chinese40;
  for (int i = 0; i < 45; ++i) {
    chinese45 += "节";
    if (i < 40) chinese40 += "节";
  }
  // The ideographic space U+3000 is trimmed like a normal one. A name with nothing left and a
  // failed query both end in the fallback.
  const Case cases[] = {
      {"plain", std::string("office-pc"), "office-pc"},
      {"trimmed", std::string(" \t office-pc \n"), "office-pc"},
      {"50 ASCII", std::string(50, 'a'), std::string(40, 'a')},
      {"40 ASCII whole", std::string(40, 'b'), std::string(40, 'b')},
      {"45 Chinese", chinese45, chinese40},
      {"blanks only", std::string(" \u3000 "), "Windows Pi Node"},
      {"empty", std::string(), "Windows Pi Node"},
      {"query failed", std::unexpected(Error("gethostname failed")), "Windows Pi Node"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_name_from_host(c.host), c.want) << c.what;
  }
  // 40 characters of three bytes: confirms that the source text is read as UTF-8, on which the
  // Chinese case rests.
  EXPECT_EQ(chinese40.size(), 120u);
}

// A new object is made for each test, so no configuration file is carried over from one to the
// next.
class StartupConfig : public ::testing::Test {
 protected:
  TempDir tmp;
  // Must stay declared after tmp, since members are initialised in order of declaration and this
  // one calls it.
  std::string path = tmp.file("agent.json");

  Options options(Args args) {
    // Put in front, so a test's own arguments cannot stop the reading before the path is taken.
    args.insert(args.begin(), {"-config", path});
    return parse(args);
  }
};

// The slash after the server, the blanks around the name and the interval of 300 are there to show
// what start-up normalises, keeps or overrides.
constexpr char kStored[] = R"({
  "server": "https://stored.example/",
  "device_uid": "tm-0123456789abcdef0123456789abcdef",
  "device_id": 9,
  "agent_token_sealed": "c2VhbGVk",
  "command_public_key": "a2V5",
  "name": " Stored ",
  "interval_seconds": 300
})";

TEST_F(StartupConfig, ServerPrecedenceAndNameAndInterval) {
  ASSERT_TRUE(write_text(path, kStored));
  struct Case {
    const char* what;
    Args args;
    std::string server;
    bool kept;  // registration kept
  };
  const Case cases[] = {
      {"stored server beats the default", {}, "https://stored.example", true},
      {"explicit same server with blanks", {"-server", " https://stored.example// "}, "https://stored.example", true},
      {"explicit other server clears", {"-server", "https://other.example"}, "https://other.example", false},
      {"explicit default clears", {"-server", kDefaultServer}, kDefaultServer, false},
      {"explicit empty server", {"-server="}, "", false},
  };
  for (const Case& c : cases) {
    const auto config = startup_config(options(c.args), "Host");
    ASSERT_TRUE(config.has_value()) << c.what << ": " << config.error().message();
    EXPECT_EQ(config->Server, c.server) << c.what;
    // Device id, sealed token and command key are kept or cleared together, while the device uid
    // survives a change of server.
    EXPECT_EQ(config->DeviceID, c.kept ? 9 : 0) << c.what;
    EXPECT_EQ(config->AgentTokenSealed, c.kept ? "c2VhbGVk" : "") << c.what;
    EXPECT_EQ(config->CommandPublicKey, c.kept ? "a2V5" : "") << c.what;
    EXPECT_EQ(config->DeviceUID, "tm-0123456789abcdef0123456789abcdef") << c.what;
    EXPECT_EQ(config->Name, " Stored ") << c.what << ": the stored name wins";
    EXPECT_EQ(config->IntervalSeconds, 60) << c.what << ": the command line alone sets the interval";
  }
  // The cases above share this one file, so each started from the same stored state only if it is
  // unchanged.
  EXPECT_EQ(read_text(path), kStored) << "start-up never writes the file";
}

TEST_F(StartupConfig, IntervalFromCommandLineAtLeast15Seconds) {
  struct Case {
    const char* interval;
    std::int64_t seconds;
  };
  // Fractions are cut off, not rounded: 20.7s gives 20 and 1m30.999s gives 90. Anything under 15,
  // zero and negative values included, is raised to 15.
  const Case cases[] = {
      {"5s", 15}, {"0", 15}, {"-1h", 15}, {"15s", 15}, {"20.7s", 20}, {"1m30.999s", 90}, {"2h", 7200},
  };
  for (const Case& c : cases) {
    const auto config = startup_config(options({"-interval", c.interval}), "Host");
    ASSERT_TRUE(config.has_value()) << c.interval;
    EXPECT_EQ(config->IntervalSeconds, c.seconds) << c.interval;
  }
}

TEST_F(StartupConfig, MissingFileStartsEmpty) {
  const auto config = startup_config(options({}), "Host Name");
  ASSERT_TRUE(config.has_value()) << config.error().message();
  EXPECT_EQ(config->Server, kDefaultServer);
  EXPECT_EQ(config->Name, "Host Name");
  EXPECT_EQ(config->DeviceID, 0);
  // A new uid is made when none is stored, with the length of the one in kStored: "tm-" and 32
  // characters.
  EXPECT_EQ(config->DeviceUID.size(), 35u);
  // read_text() returns this marker for a file that does not exist.
  EXPECT_EQ(read_text(path), "<missing>") << "nothing is saved at start-up";
}

TEST_F(StartupConfig, NameFromCommandLineWhenNoneStored) {
  // A stored name of blanks counts as no name, unlike " Stored " above, which is kept with its
  // blanks.
  ASSERT_TRUE(write_text(path, R"({"server":"https://stored.example","name":"  "})"));
  const auto config = startup_config(options({"-name", "Office"}), "Office");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->Name, "Office");
}

TEST_F(StartupConfig, UnreadableFileIsReported) {
  // Valid JSON with a number where the server's text belongs: start-up fails instead of going on
  // with an empty configuration.
  ASSERT_TRUE(write_text(path, "{\"server\": 5}"));
  const auto config = startup_config(options({}), "Host");
  ASSERT_FALSE(config.has_value());
  // rfind() with position 0 can match only at the start, so this tests the prefix. The size check
  // after it makes sure a cause follows.
  EXPECT_EQ(config.error().message().rfind("读取配置失败：", 0), 0u) << config.error().message();
  EXPECT_GT(config.error().message().size(), std::string("读取配置失败：").size());
}

}  // namespace
