// Unicode property tables generated from the Unicode character database.
#pragma once

#include <span>

namespace tallowmere::strings::tables {

struct CodeRange {
  char32_t first;
  char32_t last;  // inclusive
};

/// Letters, marks, numbers, punctuation, symbols and U+0020, ascending and disjoint.
std::span<const CodeRange> printable();

}  // namespace tallowmere::strings::tables
