#include "launcher/update_manifest.hpp"

#include <algorithm>

#include "agent/http_url.hpp"
#include "agent/signature.hpp"
#include "base/ascii.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/net.hpp"
#include "base/strings.hpp"

namespace tallowmere::launcher {

namespace {

UpdateCheck refused(UpdateOffer offer, std::string reason, std::string reason_zh) {
  return {.state = UpdateState::refused, .offer = std::move(offer), .reason = std::move(reason),
          .reason_zh = std::move(reason_zh)};
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) { return ascii::is_hex_digit(c); });
}

}  // namespace

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  std::vector<std::uint64_t> parts;
  while (true) {
    const std::size_t dot = std::min(text.find('.'), text.size());
    const std::string_view part = text.substr(0, dot);
    const auto value = ascii::parse_decimal<std::uint64_t>(part);
    if (!value) return std::nullopt;
    parts.push_back(*value);
    if (dot == text.size()) return parts;
    text.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t left = i < a.size() ? a[i] : 0;
    const std::uint64_t right = i < b.size() ? b[i] : 0;
    if (left != right) return left <=> right;
  }
  return std::strong_ordering::equal;
}

bool acceptable_update_url(std::string_view text) {
  const auto url = agent::Url::parse(text);
  if (!url) return false;
  const std::string host = url->host();
  return url->scheme() == "https" || (url->scheme() == "http" && (host == "localhost" || net::is_loopback(host)));
}

UpdateCheck check_manifest(std::string_view manifest, std::string_view signature, std::string_view release_key,
                           std::string_view running_version) {
  if (manifest.size() > kManifestLimit) {
    return refused({}, "the manifest is larger than 64 KiB", "更新清单超过 64 KiB");
  }
  const auto key = base64::decode(strings::trim_space(release_key));
  if (!key || key->size() != agent::kEd25519KeySize) {
    return refused({}, "this build's release key is not valid", "本版本的发布公钥无效");
  }
  if (strings::is_blank(signature)) return refused({}, "the manifest is not signed", "更新清单没有签名");
  const auto raw_signature = base64::decode(strings::trim_space(signature));
  if (!raw_signature || !agent::ed25519_verify(*key, *raw_signature, manifest)) {
    return refused({}, "the manifest's signature is not valid", "更新清单签名验证失败");
  }

  UpdateOffer offer;
  std::string platform;
  std::int64_t size = -1;
  const auto read = json::decode(manifest, [&](json::Fields& f) {
    f.string("version", offer.version);
    f.string("platform", platform);
    f.object("msi", [&](json::Fields& msi) {
      msi.string("url", offer.msi_url);
      msi.string("sha256", offer.sha256);
      msi.integer("size", size);
    });
    f.string("notes", offer.notes);
  });
  if (!read) return refused({}, "the manifest cannot be read", "更新清单无法读取");
  if (offer.version.empty() || platform.empty() || offer.msi_url.empty() || offer.sha256.empty() || size < 0) {
    return refused(offer, "the manifest lacks version, platform or msi url, sha256 and size",
                   "更新清单缺少 version、platform 或 msi 的 url、sha256、size");
  }
  if (platform != kUpdatePlatform) {
    return refused(offer, "the manifest is for " + strings::quote(platform) + ", not " + kUpdatePlatform,
                   "更新清单适用于 " + strings::quote(platform) + "，而非 " + kUpdatePlatform);
  }
  const auto offered = parse_version(offer.version);
  const auto running = parse_version(running_version);
  if (!offered || !running) {
    return refused(offer, "the manifest's version " + strings::quote(offer.version) + " is not X.Y.Z",
                   "更新清单的版本 " + strings::quote(offer.version) + " 格式无效");
  }
  if (!is_sha256_hex(offer.sha256)) {
    return refused(offer, "the manifest's sha256 is not 64 hex digits", "更新清单的 sha256 不是 64 位十六进制");
  }
  offer.sha256 = ascii::to_lower(offer.sha256);
  offer.size = static_cast<std::uint64_t>(size);
  if (offer.size == 0 || offer.size > kMsiLimit) {
    return refused(offer, "the MSI's size " + std::to_string(offer.size) + " is not between 1 byte and 64 MiB",
                   "安装包大小 " + std::to_string(offer.size) + " 不在 1 字节到 64 MiB 之间");
  }
  if (!acceptable_update_url(offer.msi_url)) {
    return refused(offer, "the MSI's address is not https", "安装包地址不是 https");
  }
  const auto order = compare_versions(*offered, *running);
  if (order == std::strong_ordering::less) {
    return refused(offer, "the manifest offers " + offer.version + ", older than the running " +
                              std::string(running_version),
                   "更新清单提供的 " + offer.version + " 比正在运行的 " + std::string(running_version) + " 旧");
  }
  return {.state = order == std::strong_ordering::equal ? UpdateState::current : UpdateState::offered,
          .offer = std::move(offer),
          .reason = {},
          .reason_zh = {}};
}

}  // namespace tallowmere::launcher
