/*
 * Pins down the agent's configuration from its exact bytes on disk to the rules that fill and
 * clear its fields. The file cases save or write a file in a scratch folder, load it and compare
 * whole Config values, so a field changed by mistake shows up too. The Ensure cases start from a
 * stored registration and check what survives a new server address. The token cases seal a token
 * into its field and read it back, then feed in text that cannot be opened.
 */
#include "agent/config.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "agent/seal.hpp"
#include "base/base64.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fsys = std::filesystem;
using tallowmere::agent::Config;
using tallowmere::agent::encodeConfig;
using tallowmere::agent::LoadConfig;
using tallowmere::agent::NewDeviceUID;
using tallowmere::agent::SaveConfig;
using tallowmere::testing::read_text;
using tallowmere::testing::TempDir;
using tallowmere::testing::write_text;

// Sets just the server and the device identity; it pairs with kMinimalFile, so a change here needs
// the same change there.
Config minimal() {
  Config c;
  c.Server = "https://tallowmere.example";
  c.DeviceUID = "tm-0123456789abcdef0123456789abcdef";
  return c;
}

// Fills every field that kFullFile shows. The name mixes Chinese text, angle brackets, an
// ampersand, quotes and a backslash, so one value covers the different ways the encoder treats
// characters.
Config full() {
  Config c = minimal();
  c.DeviceID = 42;
  c.AgentTokenSealed = "AQIDBA==";
  c.CommandPublicKey = "MCowBQYDK2VwAyEA";
  c.Name = "办公室 <a&b> \"PC\"\\";
  c.IntervalSeconds = 15;
  return c;
}

// device_id appears even when it is 0, while the empty optional members are left out. There is no
// line break after the closing brace, and the comparison is byte for byte.
constexpr char kMinimalFile[] =
    "{\n"
    "  \"server\": \"https://tallowmere.example\",\n"
    "  \"device_uid\": \"tm-0123456789abcdef0123456789abcdef\",\n"
    "  \"device_id\": 0\n"
    "}";

constexpr char kFullFile[] =
    "{\n"
    "  \"server\": \"https://tallowmere.example\",\n"
    "  \"device_uid\": \"tm-0123456789abcdef0123456789abcdef\",\n"
    "  \"device_id\": 42,\n"
    "  \"agent_token_sealed\": \"AQIDBA==\",\n"
    "  \"command_public_key\": \"MCowBQYDK2VwAyEA\",\n"
    "  \"name\": \"办公室 \\u003ca\\u0026b\\u003e \\\"PC\\\"\\\\\",\n"
    "  \"interval_seconds\": 15\n"
    "}";

// Returns a sorted set because a directory listing comes in no fixed order; comparing the whole
// set also catches stray files.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fsys::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(ConfigFile, EncodesMembersInOrderLeavingOutEmptyOptionalOnes) {
  EXPECT_EQ(encodeConfig(minimal()), kMinimalFile);
  EXPECT_EQ(encodeConfig(full()), kFullFile);
  EXPECT_EQ(encodeConfig(Config{}),
            "{\n"
            "  \"server\": \"\",\n"
            "  \"device_uid\": \"\",\n"
            "  \"device_id\": 0\n"
            "}");
  // The byte 0xff is not valid UTF-8 and comes out as the replacement character U+FFFD; the line
  // separator U+2028 is escaped although it is valid. An interval of -3 is not empty, so it is
  // written as it stands.
  Config odd = minimal();
  odd.Name = "a\xff\tb\u2028";
  odd.IntervalSeconds = -3;
  EXPECT_EQ(encodeConfig(odd),
            "{\n"
            "  \"server\": \"https://tallowmere.example\",\n"
            "  \"device_uid\": \"tm-0123456789abcdef0123456789abcdef\",\n"
            "  \"device_id\": 0,\n"
            "  \"name\": \"a\\ufffd\\tb\\u2028\",\n"
            "  \"interval_seconds\": -3\n"
            "}");
}

TEST(ConfigFile, SaveCreatesPrivateFolderAndFileAndLoadsBack) {
  TempDir tmp;
  // None of these three folders exists yet, so the save has to create the whole chain.
  const std::string dir = tmp.file("a/b/Tallowmere");
  const std::string path = dir + "/agent.json";
  ASSERT_TRUE(SaveConfig(path, full()).has_value());
  EXPECT_EQ(read_text(path), kFullFile);
  EXPECT_EQ(entries(dir), std::set<std::string>{"agent.json"}) << "no temporary file stays behind";

  const auto loaded = LoadConfig(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, full());

  // The second content is shorter than the first, so writing over the old file without cutting it
  // off would leave a tail of kFullFile behind.
  ASSERT_TRUE(SaveConfig(path, minimal()).has_value());
  EXPECT_EQ(read_text(path), kMinimalFile) << "a second save replaces the file whole";
  EXPECT_EQ(entries(dir), std::set<std::string>{"agent.json"});
}

TEST(ConfigFile, SaveWithRelativeBareNameUsesWorkingFolder) {
  TempDir tmp;
  const fsys::path before = fsys::current_path();
  // The working folder belongs to the whole process, so it is put back right after the save,
  // before an assertion can leave the test early.
  fsys::current_path(tmp.path());
  const auto saved = SaveConfig("agent.json", minimal());
  fsys::current_path(before);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(read_text(tmp.file("agent.json")), kMinimalFile);
}

TEST(ConfigFile, FailedRenameLeavesTargetAndNoTemporaryFile) {
  TempDir tmp;
  // A non-empty folder where the file should go cannot be replaced by a rename.
  const std::string path = tmp.file("agent.json");
  fsys::create_directory(path);
  ASSERT_TRUE(write_text(path + "/keep", "old"));
  const auto saved = SaveConfig(path, minimal());
  ASSERT_FALSE(saved.has_value());
  // The message names the step that failed, which shows that the save got past writing the
  // temporary file and stopped at the rename.
  EXPECT_NE(saved.error().message().find("rename "), std::string::npos) << saved.error().message();
  EXPECT_EQ(read_text(path + "/keep"), "old");
  EXPECT_EQ(entries(tmp.path()), std::set<std::string>{"agent.json"});
}

TEST(ConfigFile, FolderThatCannotBeMadeIsAnError) {
  TempDir tmp;
  ASSERT_TRUE(write_text(tmp.file("plain"), "x"));
  const auto saved = SaveConfig(tmp.file("plain/Tallowmere/agent.json"), minimal());
  ASSERT_FALSE(saved.has_value());
  // The error names the component that is a plain file, not the full folder path that was asked
  // for.
  EXPECT_EQ(saved.error().message(), "mkdir " + tmp.file("plain") + ": not a directory");
}

TEST(ConfigFile, MissingFileOrFolderLoadsEmpty) {
  TempDir tmp;
  ASSERT_TRUE(write_text(tmp.file("plain"), "x"));
  // The third path runs through a plain file. The system reports that differently from a missing
  // name, yet it must count as no configuration too.
  for (const std::string& path : {tmp.file("agent.json"), tmp.file("no/such/agent.json"), tmp.file("plain/agent.json")}) {
    const auto loaded = LoadConfig(path);
    ASSERT_TRUE(loaded.has_value()) << path << ": " << loaded.error().message();
    EXPECT_EQ(*loaded, Config{}) << path;
  }
}

TEST(ConfigFile, UnreadableFileIsAnError) {
  TempDir tmp;
  // A folder exists but cannot be read as a file, so this must not be taken for the missing file
  // that loads empty.
  const auto loaded = LoadConfig(tmp.path());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "read " + tmp.path() + ": is a directory");
}

TEST(ConfigFile, DecodingRules) {
  struct Case {
    const char* what;
    std::string content;
    bool ok;
    Config want;
  };
  Config upper;
  upper.Server = "https://a";
  upper.DeviceUID = "tm-x";
  upper.DeviceID = 7;
  upper.Name = "N";
  upper.IntervalSeconds = 30;
  Config only_server;
  only_server.Server = "https://a";
  // INT64_MIN has no positive counterpart in 64 bits, so a parser that reads the digits first and
  // negates afterwards would overflow on it.
  Config min_interval;
  min_interval.IntervalSeconds = INT64_MIN;
  // One byte-order mark is accepted, and just as the very first bytes; after it the file must hold
  // a single JSON value, an object or null, with nothing but white space around it. Integers take
  // no fraction or exponent: 9223372036854775808 is one more than the largest 64-bit value and
  // fails, while -9223372036854775808 still fits.
  const Case cases[] = {
      {"keys in other letter case",
       R"({"SERVER":"https://a","Device_UID":"tm-x","DEVICE_ID":7,"Name":"N","Interval_Seconds":30})", true, upper},
      {"extra keys are ignored", R"({"server":"https://a","extra":{"x":[1,2,{"y":null}]},"n":1.5})", true, only_server},
      {"null leaves a field empty", R"({"server":"https://a","name":null,"device_id":null})", true, only_server},
      {"white space around the value", " \n\t{\"server\":\"https://a\"}\r\n ", true, only_server},
      {"document null", "null", true, Config{}},
      {"empty object", "{}", true, Config{}},
      {"lowest integer", R"({"interval_seconds":-9223372036854775808})", true, min_interval},
      {"UTF-8 byte-order mark, as Notepad saves", "\xEF\xBB\xBF{\"server\":\"https://a\"}", true, only_server},
      {"byte-order mark then white space", "\xEF\xBB\xBF \n{\"server\":\"https://a\"}", true, only_server},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"server\":\"https://a\"}", false, {}},
      {"byte-order mark alone", "\xEF\xBB\xBF", false, {}},
      {"byte-order mark after white space", " \xEF\xBB\xBF{}", false, {}},
      {"empty file", "", false, {}},
      {"blank file", "  \n", false, {}},
      {"second value", R"({"server":"https://a"} {})", false, {}},
      {"trailing garbage", R"({"server":"https://a"}x)", false, {}},
      {"malformed", R"({"server":)", false, {}},
      {"string for integer", R"({"device_id":"5"})", false, {}},
      {"number for string", R"({"server":5})", false, {}},
      {"fraction", R"({"device_id":1.5})", false, {}},
      {"exponent", R"({"interval_seconds":1e3})", false, {}},
      {"beyond 64 bits", R"({"device_id":9223372036854775808})", false, {}},
      {"array document", "[]", false, {}},
  };
  TempDir tmp;
  const std::string path = tmp.file("agent.json");
  for (const Case& c : cases) {
    ASSERT_TRUE(write_text(path, c.content));
    const auto loaded = LoadConfig(path);
    // A fatal check, because reading *loaded below is valid only when loading succeeded.
    ASSERT_EQ(loaded.has_value(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(*loaded, c.want) << c.what;
    }
  }
}

// A file saved by a Windows editor: read with its UTF-8 byte-order mark,
// written back without one.
TEST(ConfigFile, ByteOrderMarkIsReadAndNotWrittenBack) {
  TempDir tmp;
  const std::string path = tmp.file("agent.json");
  ASSERT_TRUE(write_text(path, std::string("\xEF\xBB\xBF") + kFullFile));
  const auto loaded = LoadConfig(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, full());
  ASSERT_TRUE(SaveConfig(path, *loaded).has_value());
  EXPECT_EQ(read_text(path), kFullFile);
}

TEST(ConfigFile, Utf16FileIsNamedAsSuch) {
  // The contents hold zero bytes, so their length is given: two bytes of mark and two for each
  // brace make 6. Without it the string would end at the first zero.
  const struct {
    const char* what;
    std::string content;
    std::string error;
  } cases[] = {
      {"little-endian", std::string("\xFF\xFE{\0}\0", 6), " is UTF-16 (little-endian) text, not UTF-8"},
      {"big-endian", std::string("\xFE\xFF\0{\0}", 6), " is UTF-16 (big-endian) text, not UTF-8"},
  };
  TempDir tmp;
  const std::string path = tmp.file("agent.json");
  for (const auto& c : cases) {
    ASSERT_TRUE(write_text(path, c.content));
    const auto loaded = LoadConfig(path);
    ASSERT_FALSE(loaded.has_value()) << c.what;
    EXPECT_EQ(loaded.error().message(), path + c.error) << c.what;
  }
}

TEST(DeviceUID, IsTmAnd32LowercaseHexDigits) {
  const auto a = NewDeviceUID();
  const auto b = NewDeviceUID();
  ASSERT_TRUE(a.has_value() && b.has_value());
  for (const std::string& uid : {*a, *b}) {
    // Three characters of prefix and 32 hexadecimal digits make 35.
    ASSERT_EQ(uid.size(), 35u) << uid;
    EXPECT_EQ(uid.substr(0, 3), "tm-") << uid;
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef", 3), std::string::npos) << uid;
  }
  EXPECT_NE(*a, *b);
}

// Identity, name and interval are already filled, so Ensure has no reason to replace them and a
// difference in the result comes from the server rule alone.
Config registered(std::string server) {
  Config c;
  c.Server = std::move(server);
  c.DeviceUID = "tm-0123456789abcdef0123456789abcdef";
  c.DeviceID = 9;
  c.AgentTokenSealed = "c2VhbGVk";
  c.CommandPublicKey = "a2V5";
  c.Name = "Office";
  c.IntervalSeconds = 30;
  return c;
}

TEST(Ensure, ClearsRegistrationOnlyWhenTheServerChanged) {
  struct Case {
    const char* what;
    std::string stored;
    std::string given;
    std::string want_server;
    bool cleared;
  };
  const Case cases[] = {
      {"same address with blanks and slash", "https://a.example/", "  https://a.example  ", "https://a.example", false},
      {"many trailing slashes", "https://a.example///", "https://a.example", "https://a.example", false},
      {"given with slash and tab", "https://a.example", "\thttps://a.example/\n", "https://a.example", false},
      {"api path added", "https://a.example", "https://a.example/api/v1", "https://a.example/api/v1", true},
      {"letter case differs", "https://A.example", "https://a.example", "https://a.example", true},
      {"other host", "https://a.example", "https://b.example", "https://b.example", true},
      {"nothing stored", "", "https://b.example", "https://b.example", false},
      {"stored blanks are a different server", "   ", "https://b.example", "https://b.example", true},
      {"stored blanks and given blank", "   ", " ", "", false},
      {"given empty", "https://a.example", "", "", true},
  };
  for (const Case& c : cases) {
    Config config = registered(c.stored);
    ASSERT_TRUE(config.Ensure(c.given, "Host").has_value()) << c.what;
    // The expected value carries the cleaned address even where nothing is cleared, so Ensure has
    // to store the new form each time.
    Config want = registered(c.want_server);
    if (c.cleared) {
      want.DeviceID = 0;
      want.AgentTokenSealed.clear();
      want.CommandPublicKey.clear();
    }
    EXPECT_EQ(config, want) << c.what;
  }
}

TEST(Ensure, FillsBlankIdentityNameAndInterval) {
  Config c;
  // A value of blanks alone counts as missing, so a new identity is made, just as for an empty
  // one.
  c.DeviceUID = " \t ";
  c.Name = "  ";
  // Zero and negative intervals both become 60; the second Config below covers the zero that a new
  // value starts with.
  c.IntervalSeconds = -3;
  ASSERT_TRUE(c.Ensure("https://a.example", "  Host PC ").has_value());
  EXPECT_EQ(c.DeviceUID.size(), 35u);
  EXPECT_EQ(c.DeviceUID.substr(0, 3), "tm-");
  EXPECT_EQ(c.Name, "  Host PC ") << "the given name is used untrimmed";
  EXPECT_EQ(c.IntervalSeconds, 60);

  Config zero;
  ASSERT_TRUE(zero.Ensure("https://a.example", "Host").has_value());
  EXPECT_EQ(zero.IntervalSeconds, 60);
  EXPECT_EQ(zero.Name, "Host");

  Config kept = registered("https://a.example");
  kept.Name = " Office ";
  // An identity that lacks the usual form is still kept, since changing it would make the device
  // look like another one.
  kept.DeviceUID = "custom-uid";
  ASSERT_TRUE(kept.Ensure("https://a.example", "Host").has_value());
  EXPECT_EQ(kept.Name, " Office ") << "a stored name keeps its blanks";
  EXPECT_EQ(kept.DeviceUID, "custom-uid");
  EXPECT_EQ(kept.IntervalSeconds, 30);
}

TEST(Token, SealsTrimmedTokenAndReadsItBack) {
  Config c;
  // The token ends in a no-break space and a line break. Trimming must know Unicode blanks, not
  // just ASCII ones, and the ideographic space further down checks the same.
  ASSERT_TRUE(c.SetToken("  secret-token\u00a0\n").has_value());
  EXPECT_FALSE(c.AgentTokenSealed.empty());
  EXPECT_EQ(c.AgentTokenSealed.find("secret-token"), std::string::npos);
  const auto sealed = tallowmere::base64::decode(c.AgentTokenSealed);
  ASSERT_TRUE(sealed.has_value()) << "stored as standard Base64";
  // Looking at the stored text alone would prove little, as Base64 hides the token even if it was
  // never sealed; the decoded bytes are searched as well.
  EXPECT_EQ(sealed->find("secret-token"), std::string::npos) << "never the clear token";

  auto token = c.Token();
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(*token, "secret-token");

  // Line breaks inside the stored text are skipped by the decoder.
  Config wrapped = c;
  // Position 4 lies between two groups of four Base64 characters, as a line wrap would.
  wrapped.AgentTokenSealed.insert(4, "\r\n");
  token = wrapped.Token();
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(*token, "secret-token");

  ASSERT_TRUE(c.SetToken(" \t\u3000 ").has_value());
  EXPECT_EQ(c.AgentTokenSealed, "") << "a blank token empties the field";
}

TEST(Token, EmptyOrBlankFieldIsNoToken) {
  // A field of blanks alone is no token, although a blank in front of real data is an error in the
  // next test.
  for (const char* stored : {"", "   ", "\r\n"}) {
    Config c;
    c.AgentTokenSealed = stored;
    const auto token = c.Token();
    ASSERT_TRUE(token.has_value()) << '"' << stored << '"';
    EXPECT_EQ(*token, "");
  }
}

TEST(Token, UnreadableFieldIsAnError) {
  Config sealed_here;
  ASSERT_TRUE(sealed_here.SetToken("tok").has_value());

  // A sealed value with its last byte changed: what another computer's seal
  // or a damaged file looks like to this one.
  auto altered = tallowmere::base64::decode(sealed_here.AgentTokenSealed);
  ASSERT_TRUE(altered.has_value());
  // Flipping one bit keeps the length and still encodes to valid Base64, so the failure has to
  // come from opening the seal and not from the decoder.
  altered->back() = static_cast<char>(altered->back() ^ 0x01);

  struct Case {
    const char* what;
    std::string stored;
    std::string error;  // empty: any error text
  };
  const Case cases[] = {
      {"leading space", " " + sealed_here.AgentTokenSealed, "illegal base64 data at input byte 0"},
      {"not Base64", "a*b=", "illegal base64 data at input byte 1"},
      {"altered sealed value", tallowmere::base64::encode(*altered), ""},
      {"too short to be sealed", "AQID", ""},
  };
  for (const Case& c : cases) {
    Config config;
    config.AgentTokenSealed = c.stored;
    const auto token = config.Token();
    ASSERT_FALSE(token.has_value()) << c.what;
    // The first two cases stop in the decoder, whose message gives the position of the bad byte:
    // in "a*b=" the asterisk is byte 1. The last two decode well and fail later, so just the
    // failure is checked.
    if (!c.error.empty()) {
      EXPECT_EQ(token.error().message(), c.error) << c.what;
    }
  }
}

}  // namespace
