// A QR code of a short text (the claim page's address) for a phone camera:
// libqrencode's symbol as a square of modules.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tallowmere::launcher {

class QrCode {
 public:
  /// The symbol of `text` in byte mode at error correction level M, the
  /// smallest version that holds it. Fails for an empty text or one too
  /// long for any version.
  static Result<QrCode> encode(std::string_view text);

  /// Modules per side (21 for version 1, 4 more per version).
  int size() const { return size_; }
  /// Whether the module in column `x`, row `y` is dark (0 <= x, y < size()).
  bool dark(int x, int y) const { return dark_[static_cast<std::size_t>(y * size_ + x)]; }

 private:
  QrCode(int size, std::vector<bool> dark) : size_(size), dark_(std::move(dark)) {}
  int size_;
  std::vector<bool> dark_;
};

}  // namespace tallowmere::launcher
