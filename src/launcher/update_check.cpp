#include "launcher/update_check.hpp"

#include "agent/http_url.hpp"
#include "base/strings.hpp"

namespace tallowmere::launcher {

namespace {

constexpr std::size_t kSignatureFileLimit = 1024;

UpdateCheck failed(std::string reason, std::string reason_zh) {
  return {.state = UpdateState::failed, .offer = {}, .reason = std::move(reason), .reason_zh = std::move(reason_zh)};
}

/// The body of a 200 reply to GET `url`, or why there is none (English, Chinese).
std::expected<std::string, std::pair<std::string, std::string>> fetch(const Context& ctx,
                                                                     const agent::HttpClient& client,
                                                                     const std::string& url) {
  auto reply = client.send(ctx, {.method = "GET", .url = url, .headers = {}, .body = std::nullopt});
  if (!reply) {
    return std::unexpected(std::pair{"cannot fetch " + agent::RedactedURL(url) + ": " + reply.error().message(),
                                     "无法获取 " + agent::RedactedURL(url) + "：" + reply.error().message()});
  }
  if (reply->status != 200) {
    const std::string status = std::to_string(reply->status);
    return std::unexpected(std::pair{agent::RedactedURL(url) + " answered HTTP " + status,
                                     agent::RedactedURL(url) + " 返回 HTTP " + status});
  }
  return std::move(reply->body);
}

}  // namespace

agent::HttpOptions manifest_http_options() {
  agent::HttpOptions options;
  options.body_limit = kManifestLimit + 1;
  return options;
}

UpdateCheck fetch_update(const Context& ctx, const agent::HttpClient& client, const UpdateSource& source,
                         std::string_view running_version) {
  if (strings::is_blank(source.release_key)) {
    return failed("updates are turned off in this build (no release key)", "本版本未启用更新（没有发布公钥）");
  }
  if (!acceptable_update_url(source.manifest_url)) {
    return failed("the update address " + agent::RedactedURL(source.manifest_url) + " is not https",
                  "更新地址 " + agent::RedactedURL(source.manifest_url) + " 不是 https");
  }
  auto manifest = fetch(ctx, client, source.manifest_url);
  if (!manifest) return failed(manifest.error().first, manifest.error().second);
  auto signature = fetch(ctx, client, source.manifest_url + ".sig");
  if (!signature) {
    // A manifest without its signature is refused, not merely unfetched.
    UpdateCheck check = failed(signature.error().first, signature.error().second);
    check.state = UpdateState::refused;
    check.reason = "the manifest is not signed: " + check.reason;
    check.reason_zh = "更新清单没有签名：" + check.reason_zh;
    return check;
  }
  if (signature->size() > kSignatureFileLimit) signature->clear();
  return check_manifest(*manifest, *signature, source.release_key, running_version);
}

CheckAnswer check_answer(const UpdateCheck& check, std::string_view running_version) {
  const std::string running(running_version);
  switch (check.state) {
    case UpdateState::offered:
      return {"Update available: version " + check.offer.version + " (running " + running + ")\n", 0};
    case UpdateState::current:
      return {"Up to date: version " + running + " is the newest\n", 1};
    case UpdateState::refused:
      return {"Update refused: " + check.reason + "\n", 3};
    case UpdateState::failed:
      break;
  }
  return {"Update check failed: " + check.reason + "\n", 3};
}

std::string check_log_line(const UpdateCheck& check, std::string_view running_version) {
  const std::string running(running_version);
  switch (check.state) {
    case UpdateState::offered:
      return "有可用更新：版本 " + check.offer.version + "（当前 " + running + "）";
    case UpdateState::current:
      return "已是最新版本 " + running;
    case UpdateState::refused:
      return "更新被拒绝：" + check.reason_zh;
    case UpdateState::failed:
      break;
  }
  return "更新检查失败：" + check.reason_zh;
}

}  // namespace tallowmere::launcher
