/*
 * Splits captured log text into lines and cuts the fixed-width stamp off the front of each. Both
 * public functions share that work; log_messages also records gtest failures for a missing stamp
 * or an unended last line, but still returns the messages.
 */
#include "support/log_lines.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tallowmere::testing {

namespace {

constexpr std::size_t kStampSize = 10;  // "hh:mm:ss  "

std::vector<std::string_view> lines_of(std::string_view out) {
  std::vector<std::string_view> lines;
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    // With no line end left, substr takes the whole rest. So "a\nb" gives "a" and "b", while "a\n"
    // gives just "a" and no empty last line.
    lines.push_back(out.substr(0, end));
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  return lines;
}

std::string without_stamp(std::string_view line) {
  return std::string(line.size() >= kStampSize ? line.substr(kStampSize) : line);
}

}  // namespace

std::vector<std::string> log_messages(std::string_view out) {
  static const std::regex stamp("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]  ");
  std::vector<std::string> messages;
  for (const std::string_view line : lines_of(out)) {
    EXPECT_TRUE(std::regex_search(line.begin(), line.end(), stamp)) << "line without its time stamp: " << line;
    messages.push_back(without_stamp(line));
  }
  EXPECT_TRUE(out.empty() || out.back() == '\n') << "the last line is not ended: " << out;
  return messages;
}

std::vector<std::string> log_messages_so_far(std::string_view out) {
  std::vector<std::string> messages;
  for (const std::string_view line : lines_of(out)) messages.push_back(without_stamp(line));
  return messages;
}

}  // namespace tallowmere::testing
