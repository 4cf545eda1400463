#include "launcher/update_download.hpp"

#include <openssl/evp.h>

#include <array>

namespace tallowmere::launcher {

namespace {

constexpr std::string_view kPrefix = "tallowmere-agent-";
constexpr std::string_view kWhole = ".msi";
constexpr std::string_view kPartial = ".msi.partial";

}  // namespace

Error update_error(std::string english, std::string chinese) {
  return Error::with_payload(std::move(english), LogText{std::move(chinese)});
}

std::string download_name(const UpdateOffer& offer) {
  return std::string(kPrefix) + offer.version + "-" + offer.sha256.substr(0, 16) + std::string(kWhole);
}

std::string partial_name(const UpdateOffer& offer) {
  return std::string(kPrefix) + offer.version + "-" + offer.sha256.substr(0, 16) + std::string(kPartial);
}

bool is_stale_download(std::string_view name, std::string_view running_version) {
  if (!name.starts_with(kPrefix)) return false;
  if (name.ends_with(kPartial)) {
    name.remove_suffix(kPartial.size());
  } else if (name.ends_with(kWhole)) {
    name.remove_suffix(kWhole.size());
  } else {
    return false;
  }
  name.remove_prefix(kPrefix.size());
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return false;
  const auto version = parse_version(name.substr(0, dash));
  const auto running = parse_version(running_version);
  return version && running && compare_versions(*version, *running) == std::strong_ordering::less;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0xf]);
  }
  return hex;
}

Result<> verify_download(std::string_view bytes, const UpdateOffer& offer) {
  if (bytes.size() != offer.size) {
    const std::string got = std::to_string(bytes.size());
    const std::string want = std::to_string(offer.size);
    return fail(update_error("the download has " + got + " bytes, the manifest names " + want,
                             "下载的安装包有 " + got + " 字节，清单写的是 " + want));
  }
  const std::string hash = sha256_hex(bytes);
  if (hash.empty() || hash != offer.sha256) {
    return fail(update_error("the download's SHA-256 is not the manifest's", "下载的安装包的 SHA-256 与清单不符"));
  }
  return {};
}

InstallOutcome install_outcome(unsigned long code, std::string_view version) {
  const std::string v(version);
  switch (code) {
    case 0:
      return {true, "Installed version " + v, "已安装版本 " + v};
    case 3010:
      return {true, "Installed version " + v + "; a restart of Windows completes it",
              "已安装版本 " + v + "，重启 Windows 后完成"};
    case 1223:  // ERROR_CANCELLED, from the administrator prompt
    case 1602:  // ERROR_INSTALL_USEREXIT
      return {false, "The installation of " + v + " was cancelled (code " + std::to_string(code) + ")",
              "版本 " + v + " 的安装已取消（代码 " + std::to_string(code) + "）"};
    case 1618:  // ERROR_INSTALL_ALREADY_RUNNING
      return {false, "Another installation is in progress; try again later (code 1618)",
              "另一个安装正在进行，请稍后再试（代码 1618）"};
    default:
      break;
  }
  return {false, "The installation of " + v + " failed (msiexec code " + std::to_string(code) + ")",
          "版本 " + v + " 安装失败（msiexec 代码 " + std::to_string(code) + "）"};
}

}  // namespace tallowmere::launcher
