#include "base/console.hpp"
#include "base/console_windows.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "base/handle_windows.hpp"
#include "base/utf8.hpp"

namespace tallowmere::console {

namespace {

constexpr std::size_t kFlushAt = 4096;

// Hands `text` to `write` a piece at a time until all of it is taken; false
// when a write fails or takes nothing.
template <class Char, class Write>
bool write_in_pieces(std::basic_string_view<Char> text, Write write) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD piece = text.size() > 16384 ? 16384 : static_cast<DWORD>(text.size());
    if (!write(text.data(), piece, &written) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

bool write_console(HANDLE console, std::wstring_view text) {
  return write_in_pieces(text, [console](const wchar_t* data, DWORD size, DWORD* written) {
    return ::WriteConsoleW(console, data, size, written, nullptr) != 0;
  });
}

}  // namespace

std::vector<std::string> arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(std::max(argc, 0)));
  for (int i = 0; i < argc; ++i) args.push_back(to_utf8(argv[i]));
  return args;
}

bool write_standard_output(std::string_view text) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(output, &mode)) return write_console(output, to_wide(text));
  return write_in_pieces(text, [output](const char* data, DWORD size, DWORD* written) {
    return ::WriteFile(output, data, size, written, nullptr) != 0;
  });
}

Utf16Buffer::int_type Utf16Buffer::overflow(int_type c) {
  // An eof argument asks only for a flush, and success must be reported as something other than
  // eof.
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize Utf16Buffer::xsputn(const char* s, std::streamsize n) {
  const std::string_view text(s, static_cast<std::size_t>(n));
  pending_.append(text);
  if (text.find('\n') != std::string_view::npos || pending_.size() >= kFlushAt) {
    if (!emit()) return 0;
  }
  return n;
}

int Utf16Buffer::sync() { return emit() ? 0 : -1; }

bool Utf16Buffer::emit() {
  const std::size_t whole = utf8::whole_prefix(pending_);
  if (whole == 0) return true;
  const bool ok = sink_(to_wide(std::string_view(pending_).substr(0, whole)));
  pending_.erase(0, whole);
  return ok;
}

struct Utf8Output::State {
  struct Redirect {
    std::ostream* stream;
    std::streambuf* original;
    std::unique_ptr<Utf16Buffer> buffer;
  };
  std::vector<Redirect> redirects;
};

Utf8Output::Utf8Output() : state_(std::make_unique<State>()) {
  const struct {
    std::ostream* stream;
    DWORD handle_id;
    std::FILE* file;
  } streams[] = {{&std::cout, STD_OUTPUT_HANDLE, stdout}, {&std::cerr, STD_ERROR_HANDLE, stderr}};
  for (const auto& s : streams) {
    const HANDLE handle = ::GetStdHandle(s.handle_id);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle, which tells it from a file or pipe.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
      // Text written earlier leaves through the old buffer first, keeping the order.
      s.stream->flush();
      auto buffer = std::make_unique<Utf16Buffer>([handle](std::wstring_view text) { return write_console(handle, text); });
      std::streambuf* original = s.stream->rdbuf(buffer.get());
      state_->redirects.push_back({s.stream, original, std::move(buffer)});
    } else {
      // A file or pipe gets the bytes as written: no CRLF for LF.
      std::fflush(s.file);
      ::_setmode(::_fileno(s.file), _O_BINARY);
    }
  }
}

Utf8Output::~Utf8Output() {
  for (auto& r : state_->redirects) {
    // Flushed while our buffer is still installed. The original must be back before state_ frees
    // ours, or the stream would point at freed memory.
    r.stream->flush();
    r.stream->rdbuf(r.original);
  }
}

}  // namespace tallowmere::console
