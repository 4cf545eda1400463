// Compressed bodies for tests of the reply inflater and the transports,
// written with zlib's deflate.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere::testing {

/// How a test's stream is compressed.
struct Deflation {
  int level = 6;               // 0: stored blocks only
  std::size_t flush_every = 0; // a full flush after each this many input bytes; 0: none
  bool gzip = true;            // the gzip wrapper, else zlib's
};

/// `data` compressed as one stream, in pieces cut at each flush: piece i
/// inflates to exactly `flush_every` bytes (the last to what is left), and
/// the last piece ends the stream. One piece without flushes.
std::vector<std::string> compressed_pieces(std::string_view data, Deflation how);

/// The pieces joined.
std::string compressed(std::string_view data, Deflation how = {});

/// `size` bytes of text that level 6 compresses to a fraction but not to nothing.
std::string sample_text(std::size_t size);

}  // namespace tallowmere::testing
