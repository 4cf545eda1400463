/*
 * Compares the JSON the agent protocol produces with exact texts, and sends records through the
 * service side's writer and the agent side's decoder to see that they come back unchanged. Whole
 * strings are compared, so key order, escaping and left-out keys count as part of the format.
 */
#include "agent/protocol.hpp"

#include <gtest/gtest.h>

namespace tallowmere::agent {
namespace {

TEST(ProtocolTest, ResultReport) {
  // Encoded holds finished JSON: it appears in the report as an object, not as a quoted string.
  const std::optional<json::Encoded> snapshot = json::Encoded{R"({"captured_at":1,"ports":[]})"};
  struct Case {
    const char* what;
    const char* status;
    // Without a value the "result" key is left out. An error text of white space alone drops
    // "error" in the same way, including U+00A0 and U+2003, the two characters spelled as bytes in
    // the Unicode row.
    std::optional<json::Encoded> result;
    const char* error_text;
    const char* want;
  } cases[] = {
      {"expired command", "failed", std::nullopt, "command expired", R"({"error":"command expired","status":"failed"})"},
      {"recheck done", "done", snapshot, "", R"({"result":{"captured_at":1,"ports":[]},"status":"done"})"},
      {"all three keys in byte order", "failed", json::Encoded{"{}"}, "x", R"({"error":"x","result":{},"status":"failed"})"},
      {"blank error text", "failed", std::nullopt, " \t\r\n", R"({"status":"failed"})"},
      {"Unicode-blank error text", "failed", std::nullopt, "\xC2\xA0\xE2\x80\x83", R"({"status":"failed"})"},
      {"error text kept with its white space", "failed", std::nullopt, " a\tb ", R"({"error":" a\tb ","status":"failed"})"},
      {"error text escaped", "failed", std::nullopt, "<&>\x01", R"({"error":"\u003c\u0026\u003e\u0001","status":"failed"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resultReport(c.status, c.result, c.error_text).text, c.want) << c.what;
  }
}

TEST(ProtocolTest, RegisterInputWritesAllFourKeys) {
  // Empty fields are written too, and the keys come in this fixed order, not sorted as in the
  // report.
  EXPECT_EQ(to_json(RegisterInput{}).text, R"({"device_uid":"","name":"","platform":"","agent_version":""})");
}

// What the service side writes, the agent side reads back field for field.
template <class Record>
Record round_trip(const Record& record) {
  // write_fields() adds members only, so the enclosing object is opened and closed here.
  json::Writer out;
  out.begin_object();
  write_fields(out, record);
  out.end_object();
  Record back;
  const auto read = json::decode(out.take(), [&](json::Fields& f) { bind(f, back); });
  // An ASSERT cannot be used in a function that returns a value, so a failed read is recorded and
  // the default or partly filled record goes back.
  EXPECT_TRUE(read.has_value()) << read.error().message();
  return back;
}

TEST(ProtocolTest, ServiceSideRecordsReadBackWhole) {
  // The values are given in member order and differ from each other, so two swapped fields would
  // show.
  const RegisterResult registered{7, "tm-1", "pending", "ABCD2345", 1900, "token", "key=="};
  const RegisterResult got = round_trip(registered);
  EXPECT_EQ(got.DeviceID, 7);
  EXPECT_EQ(got.DeviceUID, "tm-1");
  EXPECT_EQ(got.Status, "pending");
  EXPECT_EQ(got.ClaimCode, "ABCD2345");
  EXPECT_EQ(got.ClaimExpiresAt, 1900);
  EXPECT_EQ(got.AgentToken, "token");
  EXPECT_EQ(got.CommandPublicKey, "key==");

  // Runs once with args and once without, as an absent value must come back absent and not as an
  // empty string.
  for (const std::optional<std::string>& args : {std::optional<std::string>(R"({"a":[1,"<"]})"),
                                                 std::optional<std::string>()}) {
    const Command command{3, 7, "recheck", args, "pending", 100, 400, "sig"};
    const Command back = round_trip(command);
    EXPECT_EQ(back.ID, 3);
    EXPECT_EQ(back.DeviceID, 7);
    EXPECT_EQ(back.Action, "recheck");
    EXPECT_EQ(back.Args, args) << "the bytes of args as written, or none";
    EXPECT_EQ(back.Status, "pending");
    EXPECT_EQ(back.CreatedAt, 100);
    EXPECT_EQ(back.ExpiresAt, 400);
    EXPECT_EQ(back.Signature, "sig");
  }
}

}  // namespace
}  // namespace tallowmere::agent
