#include "agent/gzip_inflater.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/gzip_pieces.hpp"

namespace tallowmere::agent {
namespace {

using State = GzipInflater::State;
using testing::compressed;
using testing::compressed_pieces;
using testing::Deflation;
using testing::sample_text;

std::string name_of(State state) {
  switch (state) {
    case State::more: return "more";
    case State::ended: return "ended";
    case State::full: return "full";
    case State::failed: return "failed";
  }
  return "?";
}

// Lengths of the reads that hand `stream` over, given the flushed pieces
// it was made of (for a reader that reads each piece as it arrives).
using Reads = std::function<std::vector<std::size_t>(std::size_t stream_size, const std::vector<std::string>& pieces)>;

Reads fixed(std::size_t size) {
  return [size](std::size_t total, const std::vector<std::string>&) {
    std::vector<std::size_t> reads;
    for (std::size_t at = 0; at < total; at += size) reads.push_back(std::min(size, total - at));
    return reads;
  };
}

struct Inflated {
  std::string out;
  State state;
};

Inflated inflate_in_reads(const std::string& stream, const std::vector<std::size_t>& reads, bool gzip = true,
                          std::size_t limit = 1 << 20) {
  GzipInflater inflater(gzip ? GzipInflater::Format::gzip : GzipInflater::Format::zlib, limit);
  Inflated result{{}, State::more};
  std::size_t at = 0;
  for (const std::size_t size : reads) {
    if (at >= stream.size()) break;
    result.state = inflater.feed(std::string_view(stream).substr(at, size), result.out);
    at += size;
  }
  if (at < stream.size()) result.state = inflater.feed(std::string_view(stream).substr(at), result.out);
  EXPECT_EQ(inflater.state(), result.state);
  return result;
}

// Read sizes x ways of compressing x ways the body ends. The flushed shapes
// put the end of a piece at the end of a read and a 16 KiB boundary of the
// output at the end of a piece: an inflater that takes a full output buffer
// with no input left for the end of the stream stops there.
TEST(GzipInflater, ReadSizesShapesAndEndings) {
  const std::string data = sample_text(256 * 1024 + 1000);
  std::mt19937 random_sizes(20240521);
  const struct {
    const char* what;
    Reads reads;
  } read_sizes[] = {
      {"1-byte reads", fixed(1)},
      {"8192-byte reads", fixed(8192)},
      {"16384-byte reads", fixed(16384)},
      {"16385-byte reads", fixed(16385)},
      {"random reads",
       [&random_sizes](std::size_t total, const std::vector<std::string>&) {
         std::vector<std::size_t> reads;
         for (std::size_t at = 0; at < total;) {
           const std::size_t size = 1 + random_sizes() % 20000;
           reads.push_back(size);
           at += size;
         }
         return reads;
       }},
      {"one read per flushed piece",
       [](std::size_t, const std::vector<std::string>& pieces) {
         std::vector<std::size_t> reads;
         for (const std::string& piece : pieces) reads.push_back(piece.size());
         return reads;
       }},
  };
  const struct {
    const char* what;
    Deflation how;
  } shapes[] = {
      {"stored blocks", {.level = 0}},
      {"level 6", {.level = 6}},
      {"level 6 flushed every 4 KiB", {.level = 6, .flush_every = 4096}},
      {"level 6 flushed every 8 KiB", {.level = 6, .flush_every = 8192}},
      {"level 6 flushed every 16 KiB", {.level = 6, .flush_every = 16384}},
      {"level 6 flushed every 32 KiB", {.level = 6, .flush_every = 32768}},
      {"level 6 flushed every 64 KiB", {.level = 6, .flush_every = 65536}},
      {"zlib wrapper flushed every 16 KiB", {.level = 6, .flush_every = 16384, .gzip = false}},
  };
  enum class Ending { whole, cut_in_the_middle, check_value_missing, trailing_garbage };
  const struct {
    const char* what;
    Ending ending;
  } endings[] = {
      {"whole", Ending::whole},
      {"cut in the middle", Ending::cut_in_the_middle},
      {"check value missing", Ending::check_value_missing},
      {"trailing garbage", Ending::trailing_garbage},
  };
  for (const auto& shape : shapes) {
    const auto pieces = compressed_pieces(data, shape.how);
    std::string whole;
    for (const auto& piece : pieces) whole += piece;
    for (const auto& ending : endings) {
      std::string stream = whole;
      if (ending.ending == Ending::cut_in_the_middle) stream.resize(whole.size() / 2);
      if (ending.ending == Ending::check_value_missing) stream.resize(whole.size() - 4);
      if (ending.ending == Ending::trailing_garbage) stream += "\x1f\x8bgarbage";
      for (const auto& read_size : read_sizes) {
        const std::string what = std::string(read_size.what) + ", " + shape.what + ", " + ending.what;
        const Inflated r = inflate_in_reads(stream, read_size.reads(stream.size(), pieces), shape.how.gzip);
        switch (ending.ending) {
          case Ending::whole:
          case Ending::trailing_garbage:
            EXPECT_EQ(name_of(r.state), name_of(State::ended)) << what;
            EXPECT_EQ(r.out.size(), data.size()) << what;
            EXPECT_TRUE(r.out == data) << what;
            break;
          case Ending::cut_in_the_middle:
            // What arrived is inflated; the stream is still waiting for the rest.
            EXPECT_EQ(name_of(r.state), name_of(State::more)) << what;
            EXPECT_GT(r.out.size(), data.size() / 4) << what;
            EXPECT_LT(r.out.size(), data.size()) << what;
            EXPECT_TRUE(data.starts_with(r.out)) << what;
            break;
          case Ending::check_value_missing:
            // All the data, but no end without the stream's own end.
            EXPECT_EQ(name_of(r.state), name_of(State::more)) << what;
            EXPECT_TRUE(r.out == data) << what;
            break;
        }
      }
    }
  }
}

TEST(GzipInflater, CorruptStreamsFail) {
  const std::string data = sample_text(40000);
  const std::string good = compressed(data, {.level = 0});
  const auto changed = [&good](std::size_t at, char byte) {
    std::string s = good;
    s[at] = byte;
    return s;
  };
  const auto from_end = [&good](std::size_t back) { return good.size() - back; };
  const struct {
    const char* what;
    std::string stream;
    bool data_intact;  // every data byte came out before the fault showed
  } cases[] = {
      {"not gzip at all", "plain text, not compressed", false},
      {"gzip magic wrong", changed(1, '\x8c'), false},
      {"unknown compression method", changed(2, '\x07'), false},
      {"stored block length and its complement disagree", changed(11, '\x00'), false},
      {"data changed: the CRC-32 does not match", changed(5000, '#'), true},
      {"CRC-32 changed", changed(from_end(8), static_cast<char>(good[from_end(8)] ^ 1)), true},
      {"length changed", changed(from_end(4), static_cast<char>(good[from_end(4)] ^ 1)), true},
  };
  for (const auto& c : cases) {
    const Inflated r = inflate_in_reads(c.stream, {c.stream.size()});
    EXPECT_EQ(name_of(r.state), name_of(State::failed)) << c.what;
    if (c.data_intact) {
      EXPECT_EQ(r.out.size(), data.size()) << c.what;
    } else {
      EXPECT_TRUE(data.starts_with(r.out)) << c.what;
    }
  }
  // A zlib stream is not gzip, and the other way round.
  EXPECT_EQ(name_of(inflate_in_reads(compressed(data, {.gzip = false}), {1 << 20}).state), name_of(State::failed));
  EXPECT_EQ(name_of(inflate_in_reads(good, {1 << 20}, false).state), name_of(State::failed));

  // Once failed, further input is not looked at.
  GzipInflater inflater(GzipInflater::Format::gzip, 1 << 20);
  std::string out;
  EXPECT_EQ(inflater.feed(changed(1, '\x8c'), out), State::failed);
  EXPECT_EQ(inflater.feed(good, out), State::failed);
  EXPECT_EQ(out, "");
}

TEST(GzipInflater, LimitCountsInflatedBytes) {
  const std::string data = sample_text(100000);
  const struct {
    const char* what;
    std::size_t limit;
    std::size_t reads;
    State state;
  } cases[] = {
      {"far below, in one read", 1000, 1 << 20, State::full},
      {"one byte short, in 16 KiB reads", data.size() - 1, 16384, State::full},
      {"at a 16 KiB boundary, in 1-byte reads", 32768, 1, State::full},
      {"exactly the data, in one read", data.size(), 1 << 20, State::ended},
      {"above the data, in 16 KiB reads", data.size() + 1, 16384, State::ended},
  };
  for (const auto& c : cases) {
    const std::string stream = compressed(data, {.level = 6, .flush_every = 16384});
    const Inflated r = inflate_in_reads(stream, fixed(c.reads)(stream.size(), {}), true, c.limit);
    EXPECT_EQ(name_of(r.state), name_of(c.state)) << c.what;
    EXPECT_TRUE(r.out == data.substr(0, c.limit)) << c.what << ": " << r.out.size() << " bytes";
  }
}

// Which codings are read, and how a body ends under each.
TEST(ReplyBody, CodingsAndEnds) {
  const std::string data = sample_text(20000);
  const std::string gzip = compressed(data);
  const struct {
    const char* what;
    const char* coding;
    std::string bytes;
    std::size_t limit;
    std::string body;         // what text() holds at the end
    bool readable;            // problem() is empty
  } cases[] = {
      {"no coding", "", "plain", 100, "plain", true},
      {"identity", " Identity ", "plain", 100, "plain", true},
      {"no coding, cut at the limit", "", "plain", 3, "pla", true},
      {"gzip", "gzip", gzip, 1 << 20, data, true},
      {"gzip in other case, with spaces", " \tGZip ", gzip, 1 << 20, data, true},
      {"x-gzip", "x-gzip", gzip, 1 << 20, data, true},
      {"gzip cut at the limit", "gzip", gzip, 1000, data.substr(0, 1000), true},
      {"gzip that stops early", "gzip", gzip.substr(0, gzip.size() - 1), 1 << 20, data, false},
      {"gzip of nothing", "gzip", "", 100, "", true},
      {"deflate", "deflate", compressed(data, {.gzip = false}), 1 << 20, "", false},
      {"a list", "gzip, identity", gzip, 1 << 20, "", false},
      {"br", "br", "abc", 100, "", false},
      {"br with no body", "br", "", 100, "", true},
  };
  for (const auto& c : cases) {
    ReplyBody body(c.coding, c.limit);
    // In two reads, so the second may find nothing wanted any more.
    const std::string_view bytes(c.bytes);
    if (body.feed(bytes.substr(0, bytes.size() / 2))) body.feed(bytes.substr(bytes.size() / 2));
    EXPECT_TRUE(body.text() == c.body) << c.what << ": " << body.text().size() << " bytes";
    EXPECT_EQ(!body.problem().has_value(), c.readable) << c.what << ": " << body.problem().value_or("");
  }
}

}  // namespace
}  // namespace tallowmere::agent
