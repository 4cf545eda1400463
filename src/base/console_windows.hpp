// The Windows side of base/console.hpp, open to the Windows tests.
#pragma once

#include <functional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere::console {

/// The arguments that wmain (or, in a program linked with -municode, the C
/// runtime's __wargv) holds, split from the UTF-16 command line by the
/// Windows rules, in UTF-8.
std::vector<std::string> arguments(int argc, wchar_t** argv);

/// A stream buffer that takes UTF-8 and hands complete UTF-16 text to a
/// sink (WriteConsoleW for a console): a line at a time, on flush, or when
/// much has gathered. A character split across writes is held until it is
/// whole; bytes that are not UTF-8 become U+FFFD.
class Utf16Buffer : public std::streambuf {
 public:
  /// Takes the text; false when it could not be written.
  using Sink = std::function<bool(std::wstring_view)>;
  explicit Utf16Buffer(Sink sink) : sink_(std::move(sink)) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool emit();

  Sink sink_;
  std::string pending_;
};

}  // namespace tallowmere::console
