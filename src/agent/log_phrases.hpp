// The agent's output lines that other programs read: the background
// launcher learns everything it knows of its agent from them. The agent
// logs with these formats and the launcher matches against the same ones,
// so a reworded line cannot leave the launcher reading an old text.
//
// Each %s, %d or %v takes one argument (Runner::logf); prefix_of() gives
// the fixed text before the first of them.
#pragma once

#include <string_view>

namespace tallowmere::agent::phrases {

inline constexpr std::string_view kRegistered = "Registered device %s (id=%d)";
inline constexpr std::string_view kAlreadyBound = "Device is already bound to a Pi account.";
inline constexpr std::string_view kClaimCode = "  Claim code: %s";
inline constexpr std::string_view kClaimOpen = "  Open:       %s";
/// The claim block's last line with anything in it (a blank line follows):
/// a reader has the whole block once it has this line.
inline constexpr std::string_view kClaimExpires = "  Expires:    %s";
inline constexpr std::string_view kBanner = "Tallowmere Agent %s";
inline constexpr std::string_view kDevice = "Device: %s";
inline constexpr std::string_view kHeartbeatOk = "heartbeat ok · node=%v docker=%v ports=%d/%d lag=%d";
inline constexpr std::string_view kHeartbeatFailedFirst = "心跳失败（稍后重试）：%v";
inline constexpr std::string_view kHeartbeatFailed = "心跳失败：%v";
inline constexpr std::string_view kCommandsFailed = "读取命令失败：%v";
inline constexpr std::string_view kTokenUnreadable = "读取 Agent token 失败：%v";
inline constexpr std::string_view kCommandRefused = "拒绝未验签命令 #%d：%v";
inline constexpr std::string_view kCommandNotOurs = "拒绝命令 #%d：%v";
inline constexpr std::string_view kCommandFailed = "命令 #%d %s 失败：%v";
inline constexpr std::string_view kCommandUnreported = "命令 #%d 已完成，但回传失败（会重试）：%v";
inline constexpr std::string_view kCommandDone = "命令 #%d %s 完成";

/// The fatal line on standard error: this, then the error's message.
inline constexpr std::string_view kFatalPrefix = "Tallowmere Agent: ";
/// How the fatal error begins when the service rejects the agent's token:
/// the device is unknown to it (its state was reset, or the device deleted).
inline constexpr std::string_view kTokenRejected = "Agent token 已被服务端拒绝";

/// The text of `format` before its first argument (all of it when it has none).
constexpr std::string_view prefix_of(std::string_view format) { return format.substr(0, format.find('%')); }

}  // namespace tallowmere::agent::phrases
