/*
 * Decides whether a served manifest may be acted on. check_manifest() is a row of gates, and the
 * first that fails gives the refusal its reason: size, release key and signature come before the
 * JSON is parsed, so fields are read only from bytes the key has signed. The later checks of
 * version, hash, size and URL establish what the download code relies on. parse_version() and
 * compare_versions() also serve the clean-up of old downloads, and acceptable_update_url() the
 * manifest's own address.
 */
#include "launcher/update_manifest.hpp"

#include <algorithm>

#include "agent/http_url.hpp"
#include "agent/signature.hpp"
#include "base/ascii.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/net.hpp"
#include "base/strings.hpp"
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

namespace {

UpdateCheck refused(UpdateOffer offer, Text why, std::initializer_list<std::string_view> args = {}) {
  OwnerAndLog reason = say_both(why, args);
  return {.state = UpdateState::refused, .offer = std::move(offer), .reason = std::move(reason.owner),
          .reason_zh = std::move(reason.log)};
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) { return ascii::is_hex_digit(c); });
}

}  // namespace

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  std::vector<std::uint64_t> parts;
  while (true) {
    // Without a further dot, find() gives npos, which min() turns into the text's end: "1.2"
    // yields 1, then 2, and returns there.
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
    // {1, 10} is above {1, 9}, which a comparison as text would reverse.
    if (left != right) return left <=> right;
  }
  return std::strong_ordering::equal;
}

bool acceptable_update_url(std::string_view text) {
  const auto url = agent::Url::parse(text);
  if (!url) return false;
  const std::string host = url->host();
  // Plain http passes only for this machine itself, where the request does not cross a network.
  return url->scheme() == "https" || (url->scheme() == "http" && (host == "localhost" || net::is_loopback(host)));
}

UpdateCheck check_manifest(std::string_view manifest, std::string_view signature, std::string_view release_key,
                           std::string_view running_version) {
  if (manifest.size() > kManifestLimit) {
    return refused({}, Text::manifest_too_large);
  }
  const auto key = base64::decode(strings::trim_space(release_key));
  if (!key || key->size() != agent::kEd25519KeySize) {
    return refused({}, Text::release_key_invalid);
  }
  // Also met by a signature file that fetch_update() emptied for its size.
  if (strings::is_blank(signature)) return refused({}, Text::manifest_not_signed);
  const auto raw_signature = base64::decode(strings::trim_space(signature));
  if (!raw_signature || !agent::ed25519_verify(*key, *raw_signature, manifest)) {
    return refused({}, Text::manifest_bad_signature);
  }

  UpdateOffer offer;
  std::string platform;
  // Stays -1 when the manifest gives no size, which then counts as incomplete; an explicit 0 gets
  // past that test and is refused by the size limits below.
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
  if (!read) return refused({}, Text::manifest_unreadable);
  if (offer.version.empty() || platform.empty() || offer.msi_url.empty() || offer.sha256.empty() || size < 0) {
    return refused(offer, Text::manifest_incomplete);
  }
  // A good signature does not say that the manifest is meant for this platform.
  if (platform != kUpdatePlatform) {
    return refused(offer, Text::manifest_platform, {strings::quote(platform), kUpdatePlatform});
  }
  const auto offered = parse_version(offer.version);
  const auto running = parse_version(running_version);
  if (!offered || !running) {
    return refused(offer, Text::manifest_version, {strings::quote(offer.version)});
  }
  if (!is_sha256_hex(offer.sha256)) {
    return refused(offer, Text::manifest_sha256);
  }
  // sha256_hex() writes lower case and verify_download() compares exactly, so an upper-case hash
  // would never match.
  offer.sha256 = ascii::to_lower(offer.sha256);
  // The cast cannot wrap: a negative size was refused as incomplete.
  offer.size = static_cast<std::uint64_t>(size);
  if (offer.size == 0 || offer.size > kMsiLimit) {
    return refused(offer, Text::manifest_msi_size, {std::to_string(offer.size)});
  }
  if (!acceptable_update_url(offer.msi_url)) {
    return refused(offer, Text::manifest_msi_not_https);
  }
  const auto order = compare_versions(*offered, *running);
  // An old manifest keeps its valid signature; served again, it must not bring the version down.
  if (order == std::strong_ordering::less) {
    // `offer` is copied into refused(), not moved, because the arguments include a view of its
    // version.
    return refused(offer, Text::manifest_older, {offer.version, running_version});
  }
  return {.state = order == std::strong_ordering::equal ? UpdateState::current : UpdateState::offered,
          .offer = std::move(offer),
          .reason = {},
          .reason_zh = {}};
}

}  // namespace tallowmere::launcher
