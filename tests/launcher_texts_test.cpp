// The launcher's two tables of texts, the choice between them, and the
// failures it puts in plain words.
#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <string>
#include <string_view>

#include "base/strings.hpp"
#include "launcher/node_checks.hpp"
#include "launcher/plain_failure.hpp"
#include "launcher/status_file.hpp"
#include "launcher/status_view.hpp"
#include "launcher/texts.hpp"
#include "support/language_guard.hpp"
#include "launcher/tray_updates.hpp"
#include "support/scratch.hpp"

namespace tallowmere::launcher {
namespace {

// Holds the launcher's texts to exact sentences in English and Chinese, from single keys up to the
// menu, the tooltip and the answer to --status. The language is shared state that say, state_line,
// summary and their like read for themselves, so a test sets it through LanguageGuard or
// set_language before it asks for a text. The later tests build a Status by hand, pass it to those
// functions and compare the result. A status also goes out through status_json and comes back
// through status_answer or read_status_json. Times are counted from kNoon, with the zone pinned by
// ZoneGuard where a clock time is compared.
constexpr std::int64_t kNoon = 1765886400;  // 2025-12-16 12:00:00 UTC

using testing::LanguageGuard;

// The "{n}" a text takes its arguments by.
std::set<char> placeholders(std::string_view text) {
  // A set, so neither the order nor the number of uses counts: "{2} ... {1}" and "{1} ... {2} ...
  // {1}" both give {'1', '2'}.
  std::set<char> found;
  // Written as i + 2 < size() because size() - 2 would wrap round for a text shorter than two
  // bytes. For "{1}" the one pass is i = 0, as 0 + 2 < 3.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    // One digit from 1 to 9 between the braces. "{10}" is not found, since the byte two places
    // after the brace is '0'.
    if (text[i] == '{' && text[i + 2] == '}' && text[i + 1] >= '1' && text[i + 1] <= '9') found.insert(text[i + 1]);
  }
  return found;
}

// A code point from U+3000 on (CJK punctuation, ideographs, full-width forms).
bool has_cjk(std::string_view text) {
  // Walks bytes, not code points. That is enough, because in UTF-8 a continuation byte lies in
  // 0x80 to 0xBF and cannot be taken for a lead byte.
  for (const char c : text) {
    // char may be signed; without the cast a byte such as 0xE4 would be negative and never reach
    // the range below.
    const auto byte = static_cast<unsigned char>(c);
    // Lead bytes 0xE3 to 0xEF start the three-byte sequences for U+3000 to U+FFFF. The ellipsis
    // "…" (U+2026) starts with 0xE2, so an English text may use it. Four-byte sequences start at
    // 0xF0 and are not looked for.
    if (byte >= 0xE3 && byte <= 0xEF) return true;
  }
  return false;
}

TEST(LauncherTexts, EveryKeyHasATextInBothLanguagesWithTheSameArguments) {
  // Text::count serves as the end mark, so the keys must run from 0 without gaps and count must
  // stay last. A key added before it is then covered here with no change to the test.
  for (int i = 0; i < static_cast<int>(Text::count); ++i) {
    const auto key = static_cast<Text>(i);
    const std::string_view english = text_in(Language::english, key);
    const std::string_view chinese = text_in(Language::chinese, key);
    EXPECT_FALSE(english.empty()) << "key " << i;
    EXPECT_FALSE(chinese.empty()) << "key " << i;
    // Compares which arguments are used, not where: a translation may turn them round but may not
    // drop one or ask for one the caller does not pass.
    EXPECT_EQ(placeholders(english), placeholders(chinese)) << "key " << i << ": " << english;
    EXPECT_FALSE(has_cjk(english)) << "key " << i << ": " << english;
    // One word for the claim code: the agent's.
    EXPECT_EQ(chinese.find("认领"), std::string_view::npos) << "key " << i << ": " << chinese;
  }
}

// The primary language is the low ten bits of the identifier and the region is in the bits above.
// 0x0804, 0x0404, 0x0C04 and 0x1004 all leave 0x004, Chinese. The last row is 0x1409, which leaves
// 0x009, English, although a 4 was put into its upper bits. A language that is neither of the two
// falls to English.
TEST(LauncherTexts, LanguageFollowsTheDisplayLanguage) {
  const struct {
    const char* what;
    std::uint16_t ui_language;
    Language expected;
  } cases[] = {
      {"Chinese (PRC)", 0x0804, Language::chinese},
      {"Chinese (Taiwan): Simplified for now", 0x0404, Language::chinese},
      {"Chinese (Hong Kong)", 0x0C04, Language::chinese},
      {"Chinese (Singapore)", 0x1004, Language::chinese},
      {"Chinese, no region", 0x0004, Language::chinese},
      {"English (US)", 0x0409, Language::english},
      {"English (UK)", 0x0809, Language::english},
      {"Japanese", 0x0411, Language::english},
      {"Korean", 0x0412, Language::english},
      {"German", 0x0407, Language::english},
      {"neutral", 0x0000, Language::english},
      {"a sublanguage whose bits would read as Chinese alone", 0x0409 | (0x04 << 10), Language::english},
  };
  for (const auto& c : cases) EXPECT_EQ(language_for_ui(c.ui_language), c.expected) << c.what;
}

// Arguments are numbered by the caller's order, not by their place in the sentence: {1} is the 3
// silent ports and {2} the 10 in total. The caller passes the same list in both languages, and the
// text decides which comes first. What has been put in is not searched again, so a value that
// looks like "{1}" comes out as it went in.
TEST(LauncherTexts, ArgumentsGoWhereTheTextSaysInEitherOrder) {
  const LanguageGuard chinese(Language::chinese);
  // The Chinese text names the total first.
  EXPECT_EQ(say(Text::ports_not_listening, {"3", "10"}), "10 个端口中有 3 个未在监听");
  EXPECT_EQ(say(Text::claim_code_line, {"AB12"}), "绑定码：AB12");
  // An argument is never read as a pattern; a missing one leaves its mark.
  EXPECT_EQ(say(Text::claim_code_line, {"{1}{2}"}), "绑定码：{1}{2}");
  EXPECT_EQ(say(Text::claim_code_line), "绑定码：{1}");
  // Changes the language while the guard above is still in scope; say looks it up at each call, so
  // the same arguments now give the English order.
  set_language(Language::english);
  EXPECT_EQ(say(Text::ports_not_listening, {"3", "10"}), "3 of 10 ports not listening");
}

// The raw messages come in several wordings for one cause, and each group must end in the same
// sentence. The host ssl.certificate.example shows that words inside the address must not decide:
// its failure is a plain lost connection. The two Chinese messages about registration share words
// such as agent.json and 重新注册 but need different advice. Text of no known kind, the empty one
// included, still gets a sentence.
TEST(LauncherTexts, FailuresInPlainWords) {
  const struct {
    const char* raw;
    std::string_view sentence;
  } cases[] = {
      {"POST https://pi.example/api/v1/agent/heartbeat: the host name could not be resolved (WinHTTP error 12007)",
       "Cannot find the service's name: is the PC online? A proxy?"},
      {"POST https://pi.example/api/v1/agent/heartbeat: Could not resolve host: pi.example",
       "Cannot find the service's name: is the PC online? A proxy?"},
      {"POST https://pi.example/api/v1/agent/heartbeat: could not connect (WinHTTP error 12029)",
       "Cannot reach the service: is the PC online? A proxy?"},
      {"POST https://pi.example/x: Failed to connect to pi.example port 443 after 3 ms: Couldn't connect to server",
       "Cannot reach the service: is the PC online? A proxy?"},
      {"POST https://pi.example/x: the connection was reset or closed (WinHTTP error 12030)",
       "Cannot reach the service: is the PC online? A proxy?"},
      {"POST https://ssl.certificate.example/x: could not connect (WinHTTP error 12029)",
       "Cannot reach the service: is the PC online? A proxy?"},
      {"POST https://pi.example/x: the TLS handshake or the server's certificate check failed (WinHTTP error 12175)",
       "No secure connection to the service: check the PC's clock"},
      {"POST https://pi.example/x: SSL certificate problem: certificate has expired",
       "No secure connection to the service: check the PC's clock"},
      {"POST https://pi.example/x: timed out (WinHTTP error 12002)",
       "The service did not answer in time; trying again"},
      {"POST https://pi.example/x: Timeout was reached", "The service did not answer in time; trying again"},
      {"POST https://pi.example/x: context deadline exceeded", "The agent reported an error: see the details"},
      {"Agent token 已被服务端拒绝；请删除 C:\\ProgramData\\Tallowmere\\agent.json 后重新注册",
       "Register this PC again: choose \"Get a new claim code\""},
      {"设备已注册但本机没有可用 Agent token。请删除 C:\\x\\agent.json 后重新注册，或在 Portal 后台解绑",
       "This PC is registered already: unbind it in the Portal"},
      {"服务端返回 500：internal error", "The agent reported an error: see the details"},
      {"", "The agent reported an error: see the details"},
  };
  // No guard has been set at this point, so these rows rely on English being the language in force
  // when the test starts.
  for (const auto& c : cases) EXPECT_EQ(plain_failure(c.raw), c.sentence) << c.raw;

  const LanguageGuard chinese(Language::chinese);
  // The rows are picked by position: 0 is the name that could not be resolved, 11 the refused
  // token. A row put in above either of them shifts these numbers.
  EXPECT_EQ(plain_failure(cases[0].raw), "无法解析服务端域名：本机是否联网？是否需要代理？");
  EXPECT_EQ(plain_failure(cases[11].raw), "本机需要重新注册：请选择“获取新的绑定码”");
}

// A status with two stories in it: a good heartbeat from five minutes before kNoon, and a failure
// at kNoon itself. The tests change their own copy, so what they leave alone, such as the ten
// listening ports, comes from here.
Status unreachable_status() {
  Status status;
  status.state = State::unreachable;
  status.since = kNoon;
  status.claimed = true;
  status.heartbeat =
      Heartbeat{.at = kNoon - 300, .node = true, .docker = true, .ports_listening = 10, .ports_total = 10, .lag = 0};
  status.last_error = "POST https://pi.example/api/v1/agent/heartbeat: could not connect (WinHTTP error 12029)";
  status.last_error_at = kNoon;
  return status;
}

// Cutting to the limit leaves a text unchanged exactly when it is short enough. The count is in
// code points, not bytes: "节点需要处理" counts as 6 although it takes 18 bytes.
bool fits(const std::string& line, std::size_t limit) { return strings::truncate_code_points(line, limit) == line; }

TEST(LauncherTexts, TheStateLineIsShortAndTheRawTextStaysInTheDetails) {
  const testing::ZoneGuard zone{"UTC0"};
  Status attention = unreachable_status();
  attention.state = State::needs_attention;
  // The three items have 21, 27 and 30 characters, 78 together before anything joins them. That is
  // more than the line holds, so the cut at the end is certain to happen in both languages.
  attention.attention = {"Docker is not running", "3 of 10 ports not listening", "the node is 900 ledgers behind"};
  for (const Language language : {Language::english, Language::chinese}) {
    const LanguageGuard guard(language);
    // Built anew under the guard of this pass, while attention is shared by both passes and keeps
    // its English items.
    const Status unreachable = unreachable_status();
    EXPECT_EQ(state_line(unreachable), plain_failure(unreachable.last_error));
    EXPECT_NE(summary(unreachable).find(plain_failure(unreachable.last_error)), std::string::npos);
    EXPECT_EQ(summary(unreachable).find("WinHTTP"), std::string::npos) << summary(unreachable);
    // The raw error is expected in the last line, so a line added to the details has to go above
    // it.
    const std::vector<std::string> lines = details(unreachable, kNoon);
    EXPECT_NE(lines.back().find(unreachable.last_error), std::string::npos) << lines.back();
    EXPECT_TRUE(fits(state_line(attention), kStateLineLimit)) << state_line(attention);
    EXPECT_TRUE(state_line(attention).ends_with("…")) << state_line(attention);
  }
}

// Named ports in the menu's 60 characters; the whole list in the tooltip and --status.
TEST(LauncherTexts, NamedPortsInTheStateLine) {
  const testing::ZoneGuard zone{"UTC0"};
  Status status = unreachable_status();
  status.state = State::needs_attention;
  status.last_error.clear();
  const struct {
    Language language;
    // A bit mask in which bit n stands for port 31400 + n. 0x024 has bits 2 and 5 set, which gives
    // 31402 and 31405; 0x155 has bits 0, 2, 4, 6 and 8.
    unsigned silent;
    std::string state_line;
  } cases[] = {
      {Language::english, 0x024, "Node needs attention: 31402, 31405 not listening"},
      {Language::chinese, 0x024, "节点需要处理：端口 31402, 31405 未在监听"},
      {Language::english, 0x155, "Node needs attention: 31400, 31402, 31404, 31406, 31408 not…"},
  };
  for (const auto& c : cases) {
    const LanguageGuard guard(c.language);
    // Keeps the count in step with the mask: 0x024 has two bits set, so 8 of 10 listen; 0x155 has
    // five, so 5 do.
    status.heartbeat->ports_listening = 10 - std::popcount(c.silent);
    status.heartbeat->silent_ports = c.silent;
    // The items are finished texts, not keys. They must be made after the guard has set the
    // language, or the Chinese row would carry English words.
    status.attention = attention_items(*status.heartbeat);
    // For 0x155 the prefix takes 22 characters and the five ports with their commas 33. That
    // leaves 5 of the 60 for " not…", so "listening" is lost here.
    EXPECT_EQ(state_line(status), c.state_line);
    EXPECT_TRUE(fits(state_line(status), kStateLineLimit)) << state_line(status);
    // The uncut wording, looked for in the two places that have no such limit. It is searched for
    // as it stands in the JSON as well, so Chinese must be written there as plain UTF-8, not as
    // escapes.
    const std::string whole = node_ports_text(c.silent);
    EXPECT_NE(summary(status).find(whole), std::string::npos) << summary(status);
    EXPECT_NE(status_answer(status_json(status, kNoon), true, kNoon, false).text.find(whole), std::string::npos);
  }
}

// An agent that ends at once: said so, unless what it printed names the
// failure; its last line in the details.
TEST(LauncherTexts, AnAgentThatEndedAtOnce) {
  const testing::ZoneGuard zone{"UTC0"};
  Status silent;
  silent.state = State::restarting;
  silent.since = kNoon;
  silent.exit_text = "exit status 3221225781";
  silent.restart_at = kNoon + 10;
  silent.ended_at_once = true;
  // Each status starts as a copy of an earlier one, so the order of these blocks matters: a field
  // set in silent, such as restart_at, reaches the other three, and exit status 1 reaches the two
  // made from unknown_error.
  Status unknown_error = silent;
  unknown_error.exit_text = "exit status 1";
  unknown_error.last_error = "读取配置失败：invalid character 'x'";
  unknown_error.last_line = "Tallowmere Agent: 读取配置失败：invalid character 'x'";
  Status known_error = unknown_error;
  known_error.last_error = "POST https://pi.example/api/v1/agents/register: could not connect (WinHTTP error 12029)";
  known_error.last_line = "Tallowmere Agent: " + known_error.last_error;
  // Differs from the others by ended_at_once being false, and has no error and no last line. Its
  // state line therefore gives the time of the restart, kNoon + 10 or 12:00:10, with the exit
  // status.
  Status ran_a_while = unknown_error;
  ran_a_while.ended_at_once = false;
  ran_a_while.last_error.clear();
  ran_a_while.last_line.clear();

  const struct {
    const char* what;
    Status status;
    Language language;
    std::string state_line;
    std::string last_detail;
  } cases[] = {
      {"printed nothing", silent, Language::english, "The agent stopped at once: see the last line of agent.log",
       "The agent printed nothing before it ended: reinstall Tallowmere Agent, or save a diagnostics report for "
       "support"},
      {"printed nothing, in Chinese", silent, Language::chinese, "Agent 启动后立即退出：请查看 agent.log 的最后一行",
       "Agent 退出前没有任何输出：请重新安装 Tallowmere Agent，或保存诊断报告交给技术支持"},
      {"an error of no known kind", unknown_error, Language::english,
       "The agent stopped at once: see the last line of agent.log",
       "The agent's last line: Tallowmere Agent: 读取配置失败：invalid character 'x'"},
      {"an error of no known kind, in Chinese", unknown_error, Language::chinese,
       "Agent 启动后立即退出：请查看 agent.log 的最后一行",
       "Agent 的最后一行：Tallowmere Agent: 读取配置失败：invalid character 'x'"},
      {"an error that names the failure", known_error, Language::english,
       "Cannot reach the service: is the PC online? A proxy?",
       "The agent's last line: Tallowmere Agent: " + known_error.last_error},
      {"a run that lasted", ran_a_while, Language::english, "Restarting the agent at 12:00:10 (exit status 1)",
       "Claimed: not known yet"},
  };
  for (const auto& c : cases) {
    const LanguageGuard guard(c.language);
    // Three outcomes: a failure that plain_failure knows gives its sentence, another early end
    // points to agent.log, and a run that lasted names the restart.
    EXPECT_EQ(state_line(c.status), c.state_line) << c.what;
    EXPECT_TRUE(fits(state_line(c.status), kStateLineLimit)) << c.what;
    if (c.status.ended_at_once) {
      EXPECT_NE(summary(c.status).find(c.state_line), std::string::npos) << c.what << ": " << summary(c.status);
    }
    EXPECT_EQ(details(c.status, kNoon).back(), c.last_detail) << c.what;
    std::int64_t written = 0;
    const auto read = read_status_json(status_json(c.status, kNoon), written);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(read) << c.what;
    // Compares the status as a whole, so a field these rows set must be both written and read
    // back. One that is handled on one side alone fails here.
    EXPECT_EQ(*read, c.status) << c.what << ": status.json keeps it for --status";
  }
}

TEST(LauncherTexts, StatusInChinese) {
  const testing::ZoneGuard zone{"UTC0"};
  const LanguageGuard chinese(Language::chinese);
  Status waiting;
  waiting.state = State::waiting_for_claim;
  waiting.since = kNoon;
  waiting.claimed = false;
  // 900 seconds after kNoon is 12:15:00 in the pinned zone, the time expected in the summary, the
  // tooltip and the answer.
  waiting.claim = Claim{.code = "AB12CD34",
                        .address = "https://pi.example/app",
                        .expires_at = kNoon + 900,
                        .expired = false,
                        .note = ClaimNote::none};
  EXPECT_EQ(summary(waiting), "等待绑定：绑定码 AB12CD34，有效期至 12:15:00");
  EXPECT_EQ(tooltip(waiting), "Tallowmere Agent — 等待绑定：绑定码 AB12CD34，有效期至 12:15:00");
  const std::vector<MenuItem> menu = menu_items(waiting);
  // Stops the test before menu[2] is read from a menu that is too short.
  ASSERT_GE(menu.size(), 3u);
  EXPECT_EQ(menu[2].text, "绑定本机（绑定码 AB12CD34）…");
  EXPECT_EQ(menu.back().text, "退出");
  // Asked 60 seconds after the status was written. The time of writing stays 12:00:00, taken from
  // the JSON, but the time left is worked out from the moment of asking: 900 - 60 = 840 seconds,
  // 14 minutes. The last argument says whether a launcher runs; false brings the first two lines.
  const std::string answer = status_answer(status_json(waiting, kNoon), false, kNoon + 60, false).text;
  EXPECT_EQ(answer,
            "本用户没有运行中的 Tallowmere Agent 启动器。\n"
            "它最后的状态（写于 2025-12-16 12:00:00）：\n"
            "等待绑定：绑定码 AB12CD34，有效期至 12:15:00\n"
            "  状态：等待绑定，自 2025-12-16 12:00:00 起\n"
            "  已绑定：否\n"
            "  绑定码：AB12CD34\n"
            "  绑定页面：https://pi.example/app\n"
            "  绑定码到期：2025-12-16 12:15:00（还有 14 分钟）\n");
  // The JSON keeps its keys, whatever the language.
  const std::string json = status_answer(status_json(waiting, kNoon), true, kNoon + 60, true).text;
  EXPECT_NE(json.find("\"launcher_running\":true"), std::string::npos) << json;
  EXPECT_NE(json.find("\"waiting_for_claim\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"expires_local\""), std::string::npos) << json;
}

TEST(LauncherTexts, CheckProblemsInChinese) {
  const LanguageGuard chinese(Language::chinese);
  Status ports;
  ports.state = State::needs_attention;
  // Nothing is wrong in the heartbeat itself: ten of ten ports and no lag. The words expected
  // below must therefore come from the entry in problems.
  ports.heartbeat = Heartbeat{.at = 0, .node = true, .docker = true, .ports_listening = 10, .ports_total = 10, .lag = 0};
  ports.problems = {{.id = "ports_bound", .verdict = Verdict::problem, .summary = "", .fix = ""}};
  EXPECT_EQ(summary(ports), "节点需要处理：节点端口只能从本机访问");
  EXPECT_EQ(menu_items(ports)[2].text, "端口只能从本机访问：请在所有地址上发布端口…");
}

TEST(LauncherTexts, UpdatesInChinese) {
  const LanguageGuard chinese(Language::chinese);
  TrayUpdates updates;
  UpdateCheck offered;
  offered.state = UpdateState::offered;
  offered.offer.version = "0.1.2";
  const auto balloon = updates.checked(offered, CheckCause::first, kNoon);
  ASSERT_TRUE(balloon);
  EXPECT_EQ(balloon->text, "有新版本 0.1.2：请在菜单中选择“安装更新 0.1.2…”");
  const std::vector<MenuItem> items = updates.menu_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "安装更新 0.1.2…");
  EXPECT_EQ(items[1].text, "检查更新");
  // The reason in the owner's language, never an English one inside a Chinese sentence.
  UpdateCheck down;
  down.state = UpdateState::failed;
  down.reason = "cannot reach the server";
  down.reason_zh = "无法连接服务器";
  // The check has to be a requested one: a scheduled check that fails gives no balloon, and there
  // would be nothing to dereference.
  EXPECT_EQ(updates.checked(down, CheckCause::requested, kNoon)->text, "无法检查更新：无法连接服务器");
  const UpdateFailure failure{.version = "0.1.2", .at = kNoon, .reason = "cancelled", .reason_zh = "安装已取消"};
  EXPECT_EQ(failure_reason(failure), "安装已取消");
  // install_failed puts the reason in as it is given, so the caller picks the language first,
  // through failure_reason.
  EXPECT_EQ(updates.install_failed("0.1.2", failure_reason(failure)).text, "更新 0.1.2 未安装：安装已取消");
}

}  // namespace
}  // namespace tallowmere::launcher
