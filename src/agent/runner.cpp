#include "agent/runner.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <iostream>
#include <optional>

#include "agent/http_client.hpp"
#include "agent/log_phrases.hpp"
#include "agent/http_url.hpp"
#include "agent/version.hpp"
#include "base/strings.hpp"

namespace tallowmere::agent {

namespace {

constexpr Duration kMinHeartbeatEvery = std::chrono::seconds(15);
constexpr Duration kCommandEvery = std::chrono::seconds(15);
// Of one argument's text in a log line: an error page from the service can
// be a mebibyte, and would be logged at every tick.
constexpr std::size_t kLogTextLimit = 4096;

// IntervalSeconds in nanoseconds, at least 15 s; an interval too long to
// count in nanoseconds means no timed heartbeat at all.
Duration heartbeatPeriod(std::int64_t intervalSeconds) {
  constexpr std::int64_t kMaxSeconds = Duration::max().count() / 1'000'000'000;
  // Compared before converting, since turning too many seconds into nanoseconds would overflow.
  // Below the limit, 5 becomes 15 s and 60 stays 60 s.
  if (intervalSeconds > kMaxSeconds) return Duration::max();
  return std::max<Duration>(std::chrono::seconds(intervalSeconds), kMinHeartbeatEvery);
}

Error tokenRejected(const std::string& configPath) {
  return Error(std::string(phrases::kTokenRejected) + "；请删除 " + configPath + " 后重新注册");
}

}  // namespace

const tallowmere::Clock& Runner::clockOrReal() const { return clock != nullptr ? *clock : real_clock(); }

void Runner::writeLog(std::string_view format, std::initializer_list<std::string> args) const {
  if (Out == nullptr) return;
  std::string line = local_clock_time(unix_seconds(clockOrReal().wall_now()));
  line += "  ";
  auto arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const bool verb = format[i] == '%' && i + 1 < format.size() &&
                      (format[i + 1] == 's' || format[i + 1] == 'd' || format[i + 1] == 'v');
    if (verb && arg != args.end()) {
      // The arguments carry text from the service and the system: a line
      // break or terminal sequence in them must not forge or hide a line.
      const auto shown = strings::escape_controls_prefix(*arg++, kLogTextLimit);
      line += shown.text;
      if (shown.cut > 0) line += "…（内容过长，已截去 " + std::to_string(shown.cut) + " 字节）";
      ++i;
    } else {
      line += format[i];
    }
  }
  line += '\n';
  // A failed write is dropped; the next line tries again.
  Out->write(line.data(), static_cast<std::streamsize>(line.size()));
  Out->flush();
  Out->clear();
}

Result<> Runner::prepare(const Context& ctx) {
  if (ServiceClient == nullptr) return fail("client 未初始化");
  if (Out == nullptr) Out = &std::cout;
  if (Settings.Server.empty()) return fail("server 未配置");
  if (!ForceRegister && Settings.DeviceID != 0) {
    auto token = this->token();
    if (!token) {
      return fail(Error::wrap("读取 Agent token 失败（可能换了 Windows 账户）：" + token.error().message(), token.error()));
    }
    if (!token->empty()) return {};
  }
  return registerDevice(ctx);
}

Result<> Runner::registerDevice(const Context& ctx) {
  // A token that cannot be unsealed counts as none.
  const std::string token(this->token().value_or(""));
  const RegisterInput input{Settings.DeviceUID, Settings.Name, "windows", kVersion};
  auto reply = ServiceClient->Register(ctx, token, input);
  if (!reply) {
    if (const auto* api = find_api_error(reply.error()); api != nullptr && api->status == 409) {
      return fail("设备已注册但本机没有可用 Agent token。请删除 " + ConfigPath + " 后重新注册，或在 Portal 后台解绑");
    }
    return std::unexpected(reply.error());
  }
  const RegisterResult& result = *reply;
  if (result.DeviceID <= 0 || result.DeviceUID.empty()) return fail("服务端注册响应缺少 device_id/device_uid");
  // The token goes into a header field of every later request, where a line
  // break would add fields of the service's choosing.
  if (strings::has_control(strings::trim_space(result.AgentToken))) {
    return fail("服务端注册响应的 agent_token 含有控制字符");
  }

  Settings.DeviceID = result.DeviceID;
  Settings.DeviceUID = result.DeviceUID;
  if (!result.AgentToken.empty()) {
    if (auto sealed = Settings.SetToken(result.AgentToken); !sealed) return sealed;
  }
  if (!result.CommandPublicKey.empty()) {
    if (!Settings.CommandPublicKey.empty() && Settings.CommandPublicKey != result.CommandPublicKey) {
      return fail("服务端命令公钥已变化。若确认服务端重建了数据库，请删除本机 agent.json 后重新注册");
    }
    Settings.CommandPublicKey = result.CommandPublicKey;
  }
  if (auto saved = SaveConfig(ConfigPath, Settings); !saved) return saved;

  logf(phrases::kRegistered, result.DeviceUID, result.DeviceID);
  if (result.Status == "bound") {
    logf(phrases::kAlreadyBound);
    return {};
  }
  logf("");
  logf(phrases::kClaimCode, result.ClaimCode);
  logf(phrases::kClaimOpen, claimURL());
  logf(phrases::kClaimExpires, local_date_time(result.ClaimExpiresAt));
  logf("");
  return {};
}

std::string Runner::claimURL() const {
  std::string base = ServiceClient->BaseURL;
  constexpr std::string_view kApi = "/api/v1";
  if (base.ends_with(kApi)) base.resize(base.size() - kApi.size());
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Shown in the log: a password in the address stays out of it.
  return RedactedURL(base + "/app");
}

Result<> Runner::Run(const Context& ctx) {
  if (auto prepared = prepare(ctx); !prepared) return prepared;
  const Duration heartbeatEvery = heartbeatPeriod(Settings.IntervalSeconds);
  commandEvery = kCommandEvery;
  {
    std::lock_guard lock(mu);
    inflight = {};
  }
  logf(phrases::kBanner, kVersion);
  logf(phrases::kDevice, Settings.DeviceUID);

  if (auto sent = heartbeat(ctx); !sent) {
    if (is_unauthorized(sent.error())) return fail(tokenRejected(ConfigPath));
    logf(phrases::kHeartbeatFailedFirst, sent.error());
  }
  pollCommands(ctx);

  // The tickers live in this scope, so every way out stops them.
  const tallowmere::Clock& time = clockOrReal();
  Ticker heartbeatTicker(time.now(), heartbeatEvery);
  Ticker commandTicker(time.now(), commandEvery);
  Ticker* const tickers[] = {&heartbeatTicker, &commandTicker};
  constexpr std::size_t kCommandTick = 1;
  for (;;) {
    const auto tick = wait_tick(ctx, time, tickers);
    if (!tick) return std::unexpected(*ctx.err());
    if (*tick == kCommandTick) {
      pollCommands(ctx);
      // A heartbeat that fell due during the poll goes before any further
      // poll: a random pick could otherwise let long polls hold it back
      // one after another.
      heartbeatTicker.advance(time.now());
      if (ctx.done() || !heartbeatTicker.pending()) continue;
      heartbeatTicker.take();
    }
    if (auto sent = heartbeat(ctx); !sent) {
      if (is_unauthorized(sent.error())) return fail(tokenRejected(ConfigPath));
      logf(phrases::kHeartbeatFailed, sent.error());
    }
  }
}

Result<> Runner::Once(const Context& ctx) {
  if (auto prepared = prepare(ctx); !prepared) return prepared;
  {
    std::lock_guard lock(mu);
    inflight = {};
  }
  // Unlike Run, any heartbeat failure is returned and the poll is skipped. Errors inside the poll
  // are only logged or reported to the service, so they do not change the result.
  if (auto sent = heartbeat(ctx); !sent) return sent;
  pollCommands(ctx);
  return {};
}

Runner::UnsealedToken::~UnsealedToken() { OPENSSL_cleanse(clear.data(), clear.size()); }

Result<std::string_view> Runner::token() {
  if (!unsealed || unsealed->sealed != Settings.AgentTokenSealed) {
    auto clear = Settings.Token();
    if (!clear) return std::unexpected(clear.error());
    auto fresh = std::make_unique<UnsealedToken>();
    fresh->sealed = Settings.AgentTokenSealed;
    fresh->clear = *clear;
    OPENSSL_cleanse(clear->data(), clear->size());
    unsealed = std::move(fresh);
  }
  return std::string_view(unsealed->clear);
}

Result<> Runner::heartbeat(const Context& ctx) {
  auto token = this->token();
  if (!token) return std::unexpected(token.error());
  const probe::Snapshot snap = snapshot(ctx);
  if (auto sent = ServiceClient->Heartbeat(ctx, *token, snap); !sent) return sent;
  const auto listening = std::count_if(snap.Ports.begin(), snap.Ports.end(), [](const probe::Port& p) {
    return p.listening;
  });
  logf(phrases::kHeartbeatOk, snap.NodeOnline, snap.DockerOK, listening,
       snap.Ports.size(), snap.SyncLag);
  return {};
}

probe::Snapshot Runner::snapshot(const Context& ctx) const {
  if (Mock) return probe::Mock();
  probe::Observation observed = probe::effective(Collector).Observe(ctx);
  if (observed.processListTimedOut) {
    logf("tasklist 超时（%d 秒），已终止；本次心跳按 Pi 桌面应用未运行上报",
         probe::kProcessListLimit.count());
  }
  return std::move(observed.snapshot);
}

void Runner::pollCommands(const Context& ctx) {
  auto token = this->token();
  if (!token) {
    logf(phrases::kTokenUnreadable, token.error());
    return;
  }
  auto commands = ServiceClient->Commands(ctx, *token);
  if (!commands) {
    if (!is_unauthorized(commands.error())) logf(phrases::kCommandsFailed, commands.error());
    return;
  }
  for (const Command& command : *commands) {
    if (isInflight(command.ID)) continue;
    setInflight(command.ID, true);
    handleCommand(ctx, *token, command);
    // Dropped, not kept as false: polls never overlap, so nothing can tell
    // the two apart, and a service that sends new IDs cannot grow the set.
    clearInflight(command.ID);
  }
}

void Runner::handleCommand(const Context& ctx, std::string_view token, const Command& command) {
  // On every "failed" path the report's own outcome does not matter: the
  // service lists the command again and it is handled afresh.
  const auto reportFailed = [&](const std::optional<json::Encoded>& result, std::string_view errorText) {
    static_cast<void>(ServiceClient->CompleteCommand(ctx, token, command.ID, "failed", result, errorText));
  };

  const std::int64_t now = unix_seconds(clockOrReal().wall_now());
  if (command.ExpiresAt > 0 && command.ExpiresAt < now) {
    reportFailed(std::nullopt, "命令已过期");
    return;
  }
  if (auto verified = command.Verify(Settings.CommandPublicKey); !verified) {
    reportFailed(std::nullopt, verified.error().message());
    logf(phrases::kCommandRefused, command.ID, verified.error());
    return;
  }
  // The signature covers device_id: a command signed for another device and
  // listed to this one (a replay through a proxy or a faulty front end) is
  // refused like a forged one.
  if (command.DeviceID != Settings.DeviceID) {
    constexpr std::string_view kNotThisDevice = "命令不属于本设备";
    reportFailed(std::nullopt, kNotThisDevice);
    logf(phrases::kCommandNotOurs, command.ID, kNotThisDevice);
    return;
  }

  std::optional<SystemExecutor> fallback;
  CommandExecutor* executor = Executor;
  if (executor == nullptr) executor = &fallback.emplace(Collector, false);

  const Execution execution = executor->Execute(ctx, command);
  if (execution.error) {
    reportFailed(execution.result, execution.error->message());
    logf(phrases::kCommandFailed, command.ID, command.Action, *execution.error);
    return;
  }
  if (auto reported = ServiceClient->CompleteCommand(ctx, token, command.ID, "done", execution.result, ""); !reported) {
    logf(phrases::kCommandUnreported, command.ID, reported.error());
    return;
  }
  logf(phrases::kCommandDone, command.ID, command.Action);
}

bool Runner::isInflight(std::int64_t id) const {
  std::lock_guard lock(mu);
  const auto found = inflight.find(id);
  // An entry holding false counts the same as no entry.
  return found != inflight.end() && found->second;
}

void Runner::setInflight(std::int64_t id, bool flag) {
  std::lock_guard lock(mu);
  inflight[id] = flag;
}

void Runner::clearInflight(std::int64_t id) {
  std::lock_guard lock(mu);
  inflight.erase(id);
}

std::map<std::int64_t, bool> Runner::inflightSet() const {
  std::lock_guard lock(mu);
  // The copy is made while the lock is held, so the caller can read it without locking.
  return inflight;
}

}  // namespace tallowmere::agent
