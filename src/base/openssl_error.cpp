/*
 * Pops the oldest queued OpenSSL code, empties the queue, then formats that code into an Error.
 */
#include "base/openssl_error.hpp"

#include <openssl/err.h>

#include <array>
#include <string>

namespace tallowmere::ossl {

Error error(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(std::string(what) + " failed");
  std::array<char, 256> reason{};
  // Longer text is cut to fit and still null-terminated.
  ERR_error_string_n(code, reason.data(), reason.size());
  return Error(std::string(what) + ": " + reason.data());
}

}  // namespace tallowmere::ossl
