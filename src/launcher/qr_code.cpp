#include "launcher/qr_code.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/c_handle.hpp"
#include "base/error.hpp"

namespace tallowmere::launcher {

Result<QrCode> QrCode::encode(std::string_view text) {
  if (text.empty()) return fail("QR code: nothing to encode");
  const std::string data(text);  // the library reads a NUL-terminated string
  errno = 0;
  const CHandle<QRcode, QRcode_free> symbol(QRcode_encodeData(
      static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M));
  if (!symbol) {
    return fail(errno == ERANGE ? "QR code: the text is too long (" + std::to_string(text.size()) + " bytes)"
                                : "QR code: the text cannot be encoded");
  }
  const int size = symbol->width;
  std::vector<bool> dark(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  // One byte per module; its lowest bit says dark.
  for (std::size_t i = 0; i < dark.size(); ++i) dark[i] = (symbol->data[i] & 1) != 0;
  return QrCode(size, std::move(dark));
}

}  // namespace tallowmere::launcher
