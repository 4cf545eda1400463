// Inflates a compressed reply body that arrives in pieces of any size, for a
// transport whose HTTP stack hands over the body as sent (WinHTTP).
//
// The stream ends only where it says so (zlib's Z_STREAM_END). A body that
// stops before that, or holds corrupt data, ends the reading like any other
// failure while reading a body: what was inflated up to there is the body.
// Bytes after the stream's end are not part of it and are not looked at.
//
//   GzipInflater inflater(GzipInflater::Format::gzip, kReplyBodyLimit);
//   while (inflater.feed(next_piece(), body) == GzipInflater::State::more) ...
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallowmere::agent {

class GzipInflater {
 public:
  enum class Format {
    gzip,  // RFC 1952, Content-Encoding "gzip" or "x-gzip"
    zlib,  // RFC 1950, Content-Encoding "deflate"
  };

  enum class State {
    more,    // every byte given so far is taken and the stream goes on
    ended,   // the stream is complete
    full,    // the limit of inflated bytes is reached; nothing more is inflated
    failed,  // corrupt data, or no memory for the inflater
  };

  /// The format a Content-Encoding value names, when it is one inflated here.
  static std::optional<Format> for_content_encoding(std::string_view value);

  /// Appends at most `limit` inflated bytes in all.
  GzipInflater(Format format, std::size_t limit);
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  /// Inflates `input`, the next bytes of the stream, appending what comes
  /// out to `out`. Once the state is no longer `more`, input is ignored.
  State feed(std::string_view input, std::string& out);

  State state() const { return state_; }

 private:
  struct Stream;  // zlib's, kept out of this header
  std::unique_ptr<Stream> stream_;
  std::size_t room_;
  State state_ = State::more;
};

}  // namespace tallowmere::agent
