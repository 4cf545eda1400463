/*
 * Runs the Windows text and system helpers on the machine at hand. The configuration folder is
 * looked up through a replaced AppData variable, the host name is compared with a direct system
 * call, and the conversions and error texts are checked against tables. Narrow literals here hold
 * Chinese text, so the compiler must keep them as UTF-8 for the comparisons to hold.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "agent/config.hpp"
#include "base/handle_windows.hpp"
#include "base/system.hpp"
#include "support/scratch.hpp"

namespace {

using tallowmere::testing::EnvGuard;

TEST(UserConfigDir, IsAppDataReadInUtf16) {
  const struct {
    const char* what;
    std::optional<std::string> app_data;
    std::optional<std::string> dir;  // nothing: an error
    const char* config_path;
  } cases[] = {
      {"ASCII", "C:\\Users\\ann\\AppData\\Roaming", "C:\\Users\\ann\\AppData\\Roaming",
       "C:\\Users\\ann\\AppData\\Roaming\\Tallowmere\\agent.json"},
      // Letters no ANSI code page of a Western system holds.
      {"Chinese user folder", "C:\\Users\\张三\\AppData\\Roaming", "C:\\Users\\张三\\AppData\\Roaming",
       "C:\\Users\\张三\\AppData\\Roaming\\Tallowmere\\agent.json"},
      {"letters beyond the BMP", "D:\\𝄞\\数据", "D:\\𝄞\\数据", "D:\\𝄞\\数据\\Tallowmere\\agent.json"},
      {"unset", std::nullopt, std::nullopt, "Tallowmere\\agent.json"},
      // The C runtime cannot hold an empty variable: setting "" removes it.
      {"empty", "", std::nullopt, "Tallowmere\\agent.json"},
  };
  for (const auto& c : cases) {
    // The guard has to live until DefaultConfigPath() below has run, as both calls are judged
    // against the same value of the variable.
    const EnvGuard app_data("AppData", c.app_data);
    const auto dir = tallowmere::sys::user_config_dir();
    if (c.dir) {
      ASSERT_TRUE(dir.has_value()) << c.what << ": " << dir.error().message();
      EXPECT_EQ(*dir, *c.dir) << c.what;
    } else {
      ASSERT_FALSE(dir.has_value()) << c.what;
      EXPECT_EQ(dir.error().message(), "%AppData% is not set") << c.what;
    }
    // Without the variable there is still a path: it falls back to one relative to the working
    // directory.
    EXPECT_EQ(tallowmere::agent::DefaultConfigPath(), c.config_path) << c.what;
  }
}

TEST(HostName, IsTheComputersDnsHostName) {
  const auto name = tallowmere::sys::host_name();
  ASSERT_TRUE(name.has_value()) << name.error().message();
  ASSERT_FALSE(name->empty());
  EXPECT_EQ(name->find('\0'), std::string::npos) << "no terminating NUL in the text";

  // The same name as the system's own answer into a buffer far larger than
  // any host name: the two-step read lost nothing at the end.
  wchar_t wide[1024];
  // Goes in as the room in wchar_t units and comes back as the length without the terminating NUL,
  // so the view built from it below ends at the last letter.
  DWORD size = 1024;
  ASSERT_TRUE(::GetComputerNameExW(ComputerNamePhysicalDnsHostname, wide, &size));
  EXPECT_EQ(*name, tallowmere::to_utf8(std::wstring_view(wide, size)));
}

TEST(Utf16, ConvertsBothWaysAndReplacesWhatIsNotText) {
  using tallowmere::to_utf8;
  using tallowmere::to_wide;
  // Each pair must survive both directions. U+1D11E shows the surrogate arithmetic: less 0x10000
  // it is 0xD11E, whose top bits 0x34 give D834 and low ten bits 0x11E give DD1E. The text with a
  // NUL needs its explicit length 3, or the constructor would stop after "a".
  const struct {
    const char* what;
    std::string utf8;
    std::wstring wide;
  } round_trips[] = {
      {"empty", "", L""},
      {"ASCII", "agent.json", L"agent.json"},
      {"Chinese", "心跳失败", L"\u5fc3\u8df3\u5931\u8d25"},
      {"surrogate pair", "\xf0\x9d\x84\x9e", L"\xd834\xdd1e"},
      {"NUL inside", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : round_trips) {
    EXPECT_EQ(to_wide(c.utf8), c.wide) << c.what;
    EXPECT_EQ(to_utf8(c.wide), c.utf8) << c.what;
  }

  // Checked one way only, since U+FFFD does not lead back to the bytes it replaced. A sequence cut
  // short counts once: E5 BF becomes a single U+FFFD, not two.
  const struct {
    const char* what;
    std::string utf8;
    std::wstring wide;
  } invalid_utf8[] = {
      {"stray continuation byte", "a\x80z", L"a\xfffdz"},
      {"cut-short sequence at the end", "ab\xe5\xbf", L"ab\xfffd"},
      {"byte that never starts UTF-8", "\xff", L"\xfffd"},
  };
  for (const auto& c : invalid_utf8) EXPECT_EQ(to_wide(c.utf8), c.wide) << c.what;

  EXPECT_EQ(to_utf8(std::wstring(L"a\xd800z")), "a\xef\xbf\xbdz") << "a lone surrogate becomes U+FFFD";
}

TEST(SystemTexts, HresultsReadAsTheErrorsTheyCarry) {
  using tallowmere::hresult_text;
  using tallowmere::win32_text;
  // The expected text is that of the bare code, so no system wording is fixed here. File not
  // found, 2, travels as 0x80070002.
  EXPECT_EQ(hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), win32_text(ERROR_FILE_NOT_FOUND))
      << "a Win32 error carried in an HRESULT";
  EXPECT_EQ(hresult_text(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), win32_text(ERROR_ACCESS_DENIED));
  // A code of a facility that has no system text, shown as HRESULTs are written.
  EXPECT_EQ(hresult_text(static_cast<HRESULT>(0x8BAD0001)), "HRESULT 0x8BAD0001");
}

}  // namespace
