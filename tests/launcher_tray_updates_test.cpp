// What the icon does with updates: which checks give a balloon, what the
// menu offers, and how a failed installation keeps its version out of it.
#include "launcher/tray_updates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "launcher/status_view.hpp"

namespace tallowmere::launcher {
namespace {

// Drives the launcher's update logic with tables of cases. The first test plays events into a
// TrayUpdates through apply and compares the balloon and the menu, both flattened to strings by
// shown, after each step. The object remembers what it has announced and what failed, so the steps
// of a case depend on their order. The other tests put its entries into the full menu, write and
// read back the record of a failed installation, and settle which program copies itself for an
// update and which is started afterwards.
constexpr std::int64_t kT0 = 1765886400;  // 2025-12-16 12:00:00 UTC
constexpr std::int64_t kHour = 3600;

// Fills the version and the reason whatever the state, so one helper serves offers, refusals and
// failures alike.
UpdateCheck with(UpdateState state, std::string version, std::string reason = "") {
  UpdateCheck check;
  check.state = state;
  check.offer.version = std::move(version);
  check.reason = std::move(reason);
  // Built from check.reason, since the parameter has been moved from by now. The mark in front
  // makes the Chinese reason differ from the English one, so a balloon that took the wrong one
  // would not match.
  check.reason_zh = "（中文）" + check.reason;
  return check;
}

// The time is passed in rather than read from a clock, which lets a case step over a whole day at
// once.
struct Check {
  UpdateCheck check;
  CheckCause cause;
  std::int64_t at;
};
// Empty types: which alternative the variant holds is all the event has to say.
struct CheckStarted {};
struct InstallStarted {};
struct InstallFailed {
  std::string version;
  std::string why;
};
using Event = std::variant<Check, CheckStarted, InstallStarted, InstallFailed>;

// What is expected right after the event, before the next one is applied.
struct Step {
  Event event;
  std::string balloon;  // "" for none; a leading "!" for the error mark
  std::string menu;     // the entries' texts joined by " | ", a disabled one in brackets
};

// Also checks what holds for each balloon here, the title and that a click does not lead to the
// claim page, so the tables need only the text. An empty optional gives "", which keeps silence
// apart from a balloon with words.
std::string shown(const std::optional<Balloon>& balloon) {
  if (!balloon) return "";
  EXPECT_EQ(balloon->title, "Tallowmere Agent");
  EXPECT_FALSE(balloon->opens_claim_page);
  return (balloon->error ? "!" : "") + balloon->text;
}

std::string shown(const std::vector<MenuItem>& items) {
  std::string menu;
  for (const MenuItem& item : items) {
    if (!menu.empty()) menu += " | ";
    menu += item.enabled ? item.text : "[" + item.text + "]";
  }
  return menu;
}

// Gives the four events one return type. The two that only mark a start return nothing to show,
// while install_failed has a balloon each time.
std::optional<Balloon> apply(TrayUpdates& updates, const Event& event) {
  if (const auto* check = std::get_if<Check>(&event)) return updates.checked(check->check, check->cause, check->at);
  if (std::holds_alternative<CheckStarted>(event)) {
    updates.check_started();
    return std::nullopt;
  }
  if (std::holds_alternative<InstallStarted>(event)) {
    updates.install_started();
    return std::nullopt;
  }
  // The last alternative is taken without a test. A new event type needs its own branch above, or
  // std::get throws here.
  const auto& failed = std::get<InstallFailed>(event);
  return updates.install_failed(failed.version, failed.why);
}

const std::string kAvailable = "Version 0.1.2 is available: choose \"Install update 0.1.2…\" in the menu";
const std::string kOffered = "Install update 0.1.2… | Check for updates";
const std::string kNothing = "Check for updates";
const std::string kCancelled = "The installation of 0.1.2 was cancelled (code 1223)";
// Built from kCancelled while the program starts. Constants of one source file are set up in the
// order they are written, so this one must stay below it.
const std::string kNotInstalled = "!Update 0.1.2 was not installed: " + kCancelled;

TEST(TrayUpdates, BalloonsAndMenuEntriesAfterEachEvent) {
  const UpdateCheck newer = with(UpdateState::offered, "0.1.2");
  const UpdateCheck newest = with(UpdateState::current, "0.1.1");
  const UpdateCheck down = with(UpdateState::failed, "", "cannot reach the server");
  const UpdateCheck bad = with(UpdateState::refused, "0.1.2", "the manifest's signature is not valid");
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // An offer gives a balloon once, then again from 24 hours on: shown at 0, silent at 2, shown at
  // 24, silent at 25. A requested check answers each time. A failed scheduled check keeps the
  // offer in the menu, while a refused manifest or a current version removes it. A failed
  // installation hides its version from a first check, and a daily or requested check brings it
  // back, the daily one even after 3 hours. Another version is not held back.
  const Case cases[] = {
      {"no update: no install entry, no balloon",
       {{Check{newest, CheckCause::first, kT0}, "", kNothing},
        {Check{newest, CheckCause::daily, kT0 + 24 * kHour}, "", kNothing}}},
      {"a newer version: one balloon and the entry; the next day's check reminds once",
       {{Check{newer, CheckCause::first, kT0}, kAvailable, kOffered},
        {Check{newer, CheckCause::daily, kT0 + 2 * kHour}, "", kOffered},
        {Check{newer, CheckCause::daily, kT0 + 24 * kHour}, kAvailable, kOffered},
        {Check{newer, CheckCause::daily, kT0 + 25 * kHour}, "", kOffered}}},
      {"a version newer than the one announced is news at once",
       {{Check{newer, CheckCause::first, kT0}, kAvailable, kOffered},
        {Check{with(UpdateState::offered, "0.1.3"), CheckCause::daily, kT0 + kHour},
         "Version 0.1.3 is available: choose \"Install update 0.1.3…\" in the menu",
         "Install update 0.1.3… | Check for updates"}}},
      {"a request always answers, also with the offer announced already",
       {{Check{newer, CheckCause::first, kT0}, kAvailable, kOffered},
        {Check{newer, CheckCause::requested, kT0 + 60}, kAvailable, kOffered},
        {Check{newest, CheckCause::requested, kT0 + 120}, "Version 0.1.1 is the newest", kNothing},
        {Check{down, CheckCause::requested, kT0 + 180}, "!Could not check for updates: cannot reach the server",
         kNothing},
        {Check{bad, CheckCause::requested, kT0 + 240},
         "!The update offered was refused: the manifest's signature is not valid", kNothing}}},
      {"a scheduled check says nothing of a failure; a verified offer stands it, a refused manifest drops it",
       {{Check{newer, CheckCause::first, kT0}, kAvailable, kOffered},
        {Check{down, CheckCause::daily, kT0 + 24 * kHour}, "", kOffered},
        {Check{bad, CheckCause::daily, kT0 + 48 * kHour}, "", kNothing}}},
      {"the entries wait while a check or an installation runs",
       {{CheckStarted{}, "", "[Check for updates]"},
        {Check{newer, CheckCause::requested, kT0}, kAvailable, kOffered},
        {InstallStarted{}, "", "[Install update 0.1.2…] | [Check for updates]"}}},
      {"a failed installation is shown, and hidden from the check after a restart until the next day's",
       {{Check{newer, CheckCause::first, kT0}, kAvailable, kOffered},
        {InstallStarted{}, "", "[Install update 0.1.2…] | [Check for updates]"},
        {InstallFailed{"0.1.2", kCancelled}, kNotInstalled, kNothing},
        {Check{newer, CheckCause::first, kT0 + 600}, "", kNothing},
        {Check{newer, CheckCause::daily, kT0 + 24 * kHour}, kAvailable, kOffered}}},
      {"a failed installation is offered again at the owner's request",
       {{InstallFailed{"0.1.2", kCancelled}, kNotInstalled, kNothing},
        {Check{newer, CheckCause::requested, kT0 + 60}, kAvailable, kOffered}}},
      {"a daily check ends the decline even on the same day",
       {{InstallFailed{"0.1.2", kCancelled}, kNotInstalled, kNothing},
        {Check{newer, CheckCause::daily, kT0 + 3 * kHour}, kAvailable, kOffered}}},
      {"a decline holds back only its version",
       {{InstallFailed{"0.1.2", kCancelled}, kNotInstalled, kNothing},
        {Check{with(UpdateState::offered, "0.1.3"), CheckCause::first, kT0 + 600},
         "Version 0.1.3 is available: choose \"Install update 0.1.3…\" in the menu",
         "Install update 0.1.3… | Check for updates"}}},
      {"the failure of another version leaves the offer in the menu",
       {{Check{newer, CheckCause::first, kT0}, kAvailable, kOffered},
        {InstallFailed{"0.1.1", "code 1603"}, "!Update 0.1.1 was not installed: code 1603", kOffered}}},
  };
  for (const Case& c : cases) {
    // A new object for each case, so no announcement or failed version leaks into the next one.
    TrayUpdates updates;
    EXPECT_EQ(shown(updates.menu_items()), kNothing) << c.what << ": before any check";
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // The event is applied inside this check, so it must come before the two below, which read
      // the state it leaves.
      EXPECT_EQ(shown(apply(updates, step.event)), step.balloon) << c.what << ", step " << i;
      EXPECT_EQ(shown(updates.menu_items()), step.menu) << c.what << ", step " << i;
      // The offer is still there while an installation runs, when its entry is merely disabled;
      // hence the second prefix with the bracket.
      const bool entry = step.menu.starts_with("Install") || step.menu.starts_with("[Install");
      EXPECT_EQ(updates.offered().has_value(), entry) << c.what << ", step " << i;
    }
  }
}

TEST(TrayUpdates, TheEntriesAreAGroupOfTheirOwnAboveTheLogFolder) {
  Status status;
  status.state = State::healthy;
  // The same status without the update entries, as the measure for what they add and what they
  // move.
  const std::vector<MenuItem> without = menu_items(status);
  TrayUpdates updates;
  // The check is needed for its effect as well: it stores the offer that menu_items shows below.
  ASSERT_TRUE(updates.checked(with(UpdateState::offered, "0.1.2"), CheckCause::first, kT0));
  const std::vector<MenuItem> with_updates = menu_items(status, updates.menu_items());
  // Two entries and the separator that closes their group.
  ASSERT_EQ(with_updates.size(), without.size() + 3);
  std::size_t log_at = 0;
  while (without[log_at].command != MenuCommand::open_log_folder) ++log_at;
  // The group takes the place the log folder had. If that was index 5, the entries are at 5 and 6,
  // the new separator at 7 and the log folder at 8. The separator at 4 was there before.
  EXPECT_EQ(with_updates[log_at], (MenuItem{MenuCommand::install_update, "Install update 0.1.2…", true}));
  EXPECT_EQ(with_updates[log_at + 1], (MenuItem{MenuCommand::check_updates, "Check for updates", true}));
  EXPECT_EQ(with_updates[log_at + 2].command, MenuCommand::separator);
  EXPECT_EQ(with_updates[log_at - 1].command, MenuCommand::separator);
  // From the log folder on, each item must be unchanged and three places further down.
  for (std::size_t i = log_at; i < without.size(); ++i) EXPECT_EQ(with_updates[i + 3], without[i]) << i;
}

// The record is four lines in a fixed order, each closed by a line break: version, time in
// seconds, reason, reason in Chinese. The reader takes that shape or nothing, so a file written
// halfway is not mistaken for a whole one.
TEST(UpdateFailureFile, ReadsBackWhatWasWrittenAndNothingElse) {
  const UpdateFailure failure{
      .version = "0.1.2", .at = kT0, .reason = kCancelled, .reason_zh = "版本 0.1.2 的安装已取消"};
  EXPECT_EQ(parse_update_failure(update_failure_text(failure)), failure);
  // A line break inside a reason would add a line and make the record unreadable, so the writer
  // has to remove it.
  const UpdateFailure broken{.version = "0.1.2", .at = kT0, .reason = "one\ntwo\r\n", .reason_zh = "三\n"};
  const auto read = parse_update_failure(update_failure_text(broken));
  ASSERT_TRUE(read) << "line breaks inside a reason";
  // Each break character becomes one space: the \n after "one" gives one, the \r\n after "two"
  // gives two. The text keeps its length and is not trimmed.
  EXPECT_EQ(read->reason, "one two  ");
  EXPECT_EQ(read->reason_zh, "三 ");
  struct Case {
    const char* what;
    std::string text;
  };
  // Each row spoils one thing in an otherwise good record. The first cut one has its four lines
  // but lacks the closing line break, which is how a lost end is noticed. The time must be digits
  // up to the end of its line, so even a space after it is refused.
  const Case bad[] = {
      {"empty", ""},
      {"cut short in its last line", "0.1.2\n1765886400\nwhy\n为何"},
      {"a line missing", "0.1.2\n1765886400\nwhy\n"},
      {"a line too many", "0.1.2\n1765886400\nwhy\n为何\nmore\n"},
      {"no version", "\n1765886400\nwhy\n为何\n"},
      {"a time that is not a number", "0.1.2\nyesterday\nwhy\n为何\n"},
      {"a time with a space after it", "0.1.2\n1765886400 \nwhy\n为何\n"},
  };
  for (const Case& c : bad) EXPECT_FALSE(parse_update_failure(c.text)) << c.what;
}

TEST(UpdateCopy, WhoCopiesAndWhichLauncherStartsAgain) {
  const std::string updates = "C:\\Users\\Ann\\AppData\\Local\\Tallowmere\\updates";
  const std::string installed = "C:\\Program Files\\Tallowmere\\tallowmere-agentw.exe";
  // A copy lies directly in the updates folder under a numbered name.
  const std::string copy = updates + "\\" + update_copy_name(4242);
  EXPECT_EQ(update_copy_name(4242), "tallowmere-agentw-update-4242.exe");
  // The folder matters to needs_update_copy alone and launcher_flag to launcher_to_restart alone;
  // the program goes to both.
  struct Case {
    const char* what;
    std::string program;
    std::string folder;
    std::string launcher_flag;
    bool copies;
    std::string restarted;
  };
  // A program copies itself unless it is already a copy in the updates folder. Letter case, the
  // kind of slash and a separator at the end make no difference to the folder. "updates-old"
  // begins with the same characters but is another folder, and a subfolder does not count either.
  // The flag, when given, names the launcher to start again; when it is empty or blank, the
  // program names itself, which for a copy started by hand is the copy.
  const Case cases[] = {
      {"the installed launcher", installed, updates, "", true, installed},
      {"a copy, started by the installed one", copy, updates, installed, false, installed},
      {"a copy started by hand", copy, updates, "", false, copy},
      {"a copy, the folder in another letter case", copy, "c:\\users\\ann\\appdata\\local\\TALLOWMERE\\Updates",
       installed, false, installed},
      {"a copy, the folder with a separator after it", copy, updates + "\\", installed, false, installed},
      {"a copy, forward slashes", "C:/Users/Ann/AppData/Local/Tallowmere/updates/" + update_copy_name(7), updates,
       installed, false, installed},
      {"a development build", "D:\\src\\build-windows\\tallowmere-agentw.exe", updates, "", true,
       "D:\\src\\build-windows\\tallowmere-agentw.exe"},
      {"a folder beside the updates folder", updates + "-old\\tallowmere-agentw.exe", updates, "", true,
       updates + "-old\\tallowmere-agentw.exe"},
      {"a folder inside it", updates + "\\x\\tallowmere-agentw.exe", updates, "", true,
       updates + "\\x\\tallowmere-agentw.exe"},
      {"a blank --launcher", installed, updates, " ", true, installed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needs_update_copy(c.program, c.folder), c.copies) << c.what;
    EXPECT_EQ(launcher_to_restart(c.launcher_flag, c.program), c.restarted) << c.what;
  }
}

// The name must be the fixed prefix, at least one digit and nothing but digits, then ".exe" at the
// very end, in upper or lower case. 4294967295 is the largest 32-bit unsigned number, so ten
// digits must pass. A sign, a letter among the digits or a further ending such as ".partial" makes
// it some other file, as are the installer package and the record of a failed update.
TEST(UpdateCopy, OnlyTheCopysOwnNamesAreCopies) {
  struct Case {
    std::string name;
    bool copy;
  };
  const Case cases[] = {
      {update_copy_name(1), true},
      {update_copy_name(4294967295UL), true},
      {"TALLOWMERE-AGENTW-UPDATE-12.EXE", true},
      {"tallowmere-agentw.exe", false},
      {"tallowmere-agentw-update-.exe", false},
      {"tallowmere-agentw-update-12.exe.partial", false},
      {"tallowmere-agentw-update-1x.exe", false},
      {"tallowmere-agentw-update--1.exe", false},
      {"tallowmere-agent-0.1.1-ba7816bf8f01cfea.msi", false},
      {"failed-update.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_update_copy(c.name), c.copy) << c.name;
}

}  // namespace
}  // namespace tallowmere::launcher
