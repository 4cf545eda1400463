#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/console_windows.hpp"

namespace {

using tallowmere::console::Utf16Buffer;

// wmain's arguments, split by the C runtime, reach the program as UTF-8.
TEST(CommandLine, WideArgumentsBecomeUtf8) {
  const struct {
    std::vector<std::wstring> argv;
    std::vector<std::string> args;
  } cases[] = {
      {{L"agent.exe", L"-once"}, {"agent.exe", "-once"}},
      {{L"C:\\Program Files\\agent.exe", L"-name", L"\u8bbe\u5907 \u4e00"},
       {"C:\\Program Files\\agent.exe", "-name", "设备 一"}},
      {{L"agent.exe", L"-name", L"\xd83d\xde00"}, {"agent.exe", "-name", "\xf0\x9f\x98\x80"}},
      {{L"agent.exe", L"-name", L"a\xd83d"}, {"agent.exe", "-name", "a\xef\xbf\xbd"}},
  };
  for (const auto& c : cases) {
    std::vector<wchar_t*> argv;
    for (const std::wstring& arg : c.argv) argv.push_back(const_cast<wchar_t*>(arg.c_str()));
    EXPECT_EQ(tallowmere::console::arguments(static_cast<int>(argv.size()), argv.data()), c.args) << c.args.back();
  }
}

// Writes through a Utf16Buffer into a list of the texts the console got.
struct Recorder {
  std::vector<std::wstring> writes;
  Utf16Buffer buffer{[this](std::wstring_view text) {
    writes.emplace_back(text);
    return true;
  }};
  std::ostream out{&buffer};
};

TEST(ConsoleOutput, HandsOverWholeLinesAsUtf16) {
  Recorder r;
  r.out << "心跳";
  EXPECT_TRUE(r.writes.empty()) << "no line end yet";
  r.out << "成功\n";
  ASSERT_EQ(r.writes.size(), 1u);
  EXPECT_EQ(r.writes[0], L"\u5fc3\u8df3\u6210\u529f\n");

  r.out << "tail" << std::flush;
  ASSERT_EQ(r.writes.size(), 2u);
  EXPECT_EQ(r.writes[1], L"tail");
}

TEST(ConsoleOutput, HoldsACharacterCutBetweenWrites) {
  const std::string text = "\xe5\xbf\x83 \xf0\x9f\x98\x80";  // 心 and a character beyond the BMP
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    Recorder r;
    r.out << text.substr(0, cut) << std::flush;
    r.out << text.substr(cut) << std::flush;
    std::wstring got;
    for (const auto& w : r.writes) got += w;
    EXPECT_EQ(got, L"\u5fc3 \xd83d\xde00") << "cut after byte " << cut;
  }
}

TEST(ConsoleOutput, ShowsBytesThatAreNotUtf8AsReplacement) {
  Recorder r;
  r.out << "a\xff" << "b\x80\n";
  ASSERT_EQ(r.writes.size(), 1u);
  EXPECT_EQ(r.writes[0], L"a\xfffd" L"b\xfffd\n");
}

TEST(ConsoleOutput, FailedWriteFailsTheStream) {
  Utf16Buffer buffer([](std::wstring_view) { return false; });
  std::ostream out(&buffer);
  out << "line\n";
  EXPECT_TRUE(out.bad());
}

}  // namespace
