#include "agent/gzip_inflater.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

#include "base/ascii.hpp"

namespace tallowmere::agent {

struct GzipInflater::Stream {
  z_stream z{};
  bool ready = false;

  ~Stream() {
    if (ready) inflateEnd(&z);
  }
};

GzipInflater::GzipInflater(Format format, std::size_t limit) : stream_(std::make_unique<Stream>()), room_(limit) {
  // 16 added to the window bits asks zlib for the gzip wrapper.
  const int window_bits = format == Format::gzip ? 16 + MAX_WBITS : MAX_WBITS;
  stream_->ready = inflateInit2(&stream_->z, window_bits) == Z_OK;
  if (!stream_->ready) state_ = State::failed;
}

GzipInflater::~GzipInflater() = default;

GzipInflater::State GzipInflater::feed(std::string_view input, std::string& out) {
  z_stream& z = stream_->z;
  std::array<char, 16384> buffer;
  while (state_ == State::more && !input.empty()) {
    const std::size_t slice = std::min<std::size_t>(input.size(), UINT_MAX);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(slice);
    // Until zlib has taken the whole slice and has nothing left to hand out
    // (room to spare in the output): a full output buffer with no input
    // left is no end, zlib may still hold bytes of this input.
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      const int rc = ::inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = buffer.size() - z.avail_out;
      const std::size_t take = std::min(produced, room_);
      out.append(buffer.data(), take);
      room_ -= take;
      if (rc == Z_STREAM_END && take == produced) {
        state_ = State::ended;
      } else if (take < produced || room_ == 0) {
        state_ = State::full;
      } else if (rc == Z_BUF_ERROR && z.avail_in == 0) {
        break;  // nothing more to do without more input: the stream goes on
      } else if (rc != Z_OK) {
        state_ = State::failed;
      }
      if (state_ != State::more || (z.avail_in == 0 && z.avail_out != 0)) break;
    }
    input.remove_prefix(slice - z.avail_in);
  }
  return state_;
}

ReplyBody::ReplyBody(std::string_view content_encoding, std::size_t limit)
    : encoding_(ascii::trim_http_space(content_encoding)), room_(limit) {
  if (ascii::iequals(encoding_, "gzip") || ascii::iequals(encoding_, "x-gzip")) {
    inflater_.emplace(GzipInflater::Format::gzip, limit);
  } else {
    unsupported_ = !encoding_.empty() && !ascii::iequals(encoding_, "identity");
  }
}

bool ReplyBody::feed(std::string_view bytes) {
  if (bytes.empty()) return !unsupported_;
  fed_ = true;
  if (unsupported_) return false;
  if (inflater_) return inflater_->feed(bytes, text_) == GzipInflater::State::more;
  const std::size_t take = std::min(bytes.size(), room_);
  text_.append(bytes.substr(0, take));
  room_ -= take;
  return room_ != 0;
}

std::optional<std::string> ReplyBody::problem() const {
  if (!fed_) return std::nullopt;
  if (unsupported_) return "the reply is encoded as \"" + encoding_ + "\", which the agent does not read";
  if (!inflater_) return std::nullopt;
  switch (inflater_->state()) {
    case GzipInflater::State::ended:
    case GzipInflater::State::full:
      return std::nullopt;
    case GzipInflater::State::more:
      return "the gzip reply body ends before its compressed stream does";
    case GzipInflater::State::failed:
      break;
  }
  return "the gzip reply body is corrupt";
}

}  // namespace tallowmere::agent
