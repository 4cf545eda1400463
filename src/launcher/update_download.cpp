/*
 * Holds the rules for a downloaded MSI that need only names, bytes and numbers; update_windows.cpp
 * does the file and process work around them. download_name() and partial_name() build the names
 * that is_stale_download() later takes apart, so the three must change together. verify_download()
 * judges both a fresh download and one found from earlier, and install_outcome() turns the final
 * code into texts for owner and log.
 */
#include "launcher/update_download.hpp"

#include <openssl/evp.h>

#include <array>

#include "base/ascii.hpp"
#include "launcher/texts.hpp"
#include "launcher/tray_updates.hpp"

namespace tallowmere::launcher {

namespace {

constexpr std::string_view kPrefix = "tallowmere-agent-";
constexpr std::string_view kWhole = ".msi";
constexpr std::string_view kPartial = ".msi.partial";

}  // namespace

Error update_error(Text why, std::initializer_list<std::string_view> args) {
  OwnerAndLog texts = say_both(why, args);
  return Error::with_payload(std::move(texts.owner), LogText{std::move(texts.log)});
}

// Needs an offer that passed check_manifest(): its version is numbers and dots and its hash 64 hex
// digits, so neither brings a path separator into the name. The 16 digits only find a file;
// verify_download() still compares the whole hash.
std::string download_name(const UpdateOffer& offer) {
  return std::string(kPrefix) + offer.version + "-" + offer.sha256.substr(0, 16) + std::string(kWhole);
}

std::string partial_name(const UpdateOffer& offer) {
  return std::string(kPrefix) + offer.version + "-" + offer.sha256.substr(0, 16) + std::string(kPartial);
}

bool is_stale_download(std::string_view name, std::string_view running_version, std::string_view own_file_name) {
  // A copy that ran an earlier update has done its work; one still running
  // (our own, or another update's) cannot be removed anyway.
  if (is_update_copy(name)) return !ascii::iequals(name, own_file_name);
  if (!name.starts_with(kPrefix)) return false;
  if (name.ends_with(kPartial)) {
    name.remove_suffix(kPartial.size());
  } else if (name.ends_with(kWhole)) {
    name.remove_suffix(kWhole.size());
  } else {
    return false;
  }
  // In bounds: the prefix has no dot and both suffixes begin with one, so cutting the suffix left
  // the prefix whole.
  name.remove_prefix(kPrefix.size());
  // "1.2.0-0123456789abcdef" is cut at its last dash to 1.2.0.
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return false;
  const auto version = parse_version(name.substr(0, dash));
  const auto running = parse_version(running_version);
  // Equal and newer versions stay, so that download_msi() can use them again; a version that does
  // not parse is no reason to delete.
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
    return fail(update_error(Text::download_size, {std::to_string(bytes.size()), std::to_string(offer.size)}));
  }
  const std::string hash = sha256_hex(bytes);
  // An empty hash means that hashing failed, which must not pass. The exact comparison relies on
  // check_manifest() having lower-cased offer.sha256.
  if (hash.empty() || hash != offer.sha256) {
    return fail(update_error(Text::download_hash));
  }
  return {};
}

// `code` is msiexec's exit code or, when install_elevated() could not get one, a Win32 error; a
// code without a case here counts as a failure and shows its number.
InstallOutcome install_outcome(unsigned long code, std::string_view version) {
  const auto outcome = [](bool installed, Text text, std::initializer_list<std::string_view> args) {
    OwnerAndLog texts = say_both(text, args);
    return InstallOutcome{installed, std::move(texts.owner), std::move(texts.log)};
  };
  const std::string number = std::to_string(code);
  switch (code) {
    case 0:
      return outcome(true, Text::installed, {version});
    case 3010:
      return outcome(true, Text::installed_restart, {version});
    case 1223:  // ERROR_CANCELLED, from the administrator prompt
    case 1602:  // ERROR_INSTALL_USEREXIT
      return outcome(false, Text::install_cancelled, {version, number});
    case 1618:  // ERROR_INSTALL_ALREADY_RUNNING
      return outcome(false, Text::install_busy, {});
    default:
      break;
  }
  return outcome(false, Text::install_failed, {version, number});
}

}  // namespace tallowmere::launcher
