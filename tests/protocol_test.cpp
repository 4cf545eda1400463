#include "agent/protocol.hpp"

#include <gtest/gtest.h>

namespace tallowmere::agent {
namespace {

TEST(ProtocolTest, ResultReport) {
  const std::optional<json::Encoded> snapshot = json::Encoded{R"({"captured_at":1,"ports":[]})"};
  struct Case {
    const char* what;
    const char* status;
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
  EXPECT_EQ(to_json(RegisterInput{}).text, R"({"device_uid":"","name":"","platform":"","agent_version":""})");
}

}  // namespace
}  // namespace tallowmere::agent
