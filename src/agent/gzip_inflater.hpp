// Reply bodies as they arrive in pieces of any size, read by one rule on
// both transports (each hands over the body as sent):
//   - ReplyBody: the body under its Content-Encoding. Without one (or with
//     "identity") the bytes are the body; gzip (or its old name x-gzip), the
//     only coding the agent asks for, is inflated; any other coding, data
//     that does not inflate, or a compressed stream that stops before its
//     end makes the body unreadable, which fails the request.
//   - GzipInflater: the inflating underneath. The stream ends only where it
//     says so (zlib's Z_STREAM_END); bytes after that end are not part of it
//     and are not looked at.
//
//   ReplyBody body(content_encoding, kReplyBodyLimit);
//   while (body.feed(next_piece())) ...
//   if (const auto problem = body.problem()) ...fail...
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

class ReplyBody {
 public:
  /// For a reply whose Content-Encoding field reads `content_encoding`
  /// ("" when it has none); at most `limit` bytes of body once inflated.
  ReplyBody(std::string_view content_encoding, std::size_t limit);

  /// Takes the next bytes as they came; false once no more are wanted: the
  /// limit is reached or the body cannot be read.
  bool feed(std::string_view bytes);

  /// The body so far.
  std::string& text() { return text_; }

  /// Once the bytes have ended: why they do not make a body, if they do not.
  /// A body cut at the limit is a body; an empty one is one under any coding.
  std::optional<std::string> problem() const;

 private:
  std::string encoding_;  // as sent, for the message
  std::optional<GzipInflater> inflater_;
  bool unsupported_ = false;
  bool fed_ = false;
  std::size_t room_;
  std::string text_;
};

}  // namespace tallowmere::agent
