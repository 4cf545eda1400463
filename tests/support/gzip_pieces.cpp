/*
 * Compresses test data with zlib into one stream, cut into pieces at full flushes, and makes
 * repeatable text to feed it.
 */
#include "support/gzip_pieces.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tallowmere::testing {

std::vector<std::string> compressed_pieces(std::string_view data, Deflation how) {
  z_stream z{};
  // 16 added to the window bits asks for the gzip wrapper.
  if (deflateInit2(&z, how.level, Z_DEFLATED, how.gzip ? 16 + MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::vector<std::string> pieces;
  // Without flushes the step is the whole input. Ten bytes with a flush every 4 give pieces for 4,
  // 4 and 2 bytes.
  const std::size_t step = how.flush_every == 0 ? data.size() : how.flush_every;
  std::size_t at = 0;
  // The body runs once even for empty data, since the stream still needs its header and end.
  do {
    const std::size_t size = std::min(step, data.size() - at);
    // Eight bytes in steps of 4 end with the second piece; no empty one follows.
    const bool last = at + size == data.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(size);
    std::string piece;
    std::array<char, 16384> buffer;
    int rc = Z_OK;
    // A full output buffer may mean more is pending, so deflate is called again with the same
    // flush mode until it leaves room or ends the stream.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
      piece.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 && rc == Z_OK);
    if (rc != (last ? Z_STREAM_END : Z_OK)) throw std::runtime_error("deflate");
    pieces.push_back(std::move(piece));
    at += size;
  } while (at < data.size());
  deflateEnd(&z);
  return pieces;
}

std::string compressed(std::string_view data, Deflation how) {
  std::string joined;
  for (const std::string& piece : compressed_pieces(data, how)) joined += piece;
  return joined;
}

std::string sample_text(std::size_t size) {
  // Numbered JSON-like records: repetitive enough to compress, varied enough
  // that the compressed form has substance.
  std::string out;
  // The numbers depend on n alone, so equal sizes give equal text; n = 1 gives id 7919 and node-1.
  for (unsigned n = 0; out.size() < size; ++n) {
    out += "{\"id\":" + std::to_string(n * 7919 % 100003) + ",\"name\":\"node-" + std::to_string(n * n % 977) +
           "\",\"ok\":" + (n % 3 == 0 ? "true" : "false") + "},\n";
  }
  // The last record is cut wherever the size falls, so the text need not end on a whole one.
  out.resize(size);
  return out;
}

}  // namespace tallowmere::testing
