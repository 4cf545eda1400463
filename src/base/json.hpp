// The wire JSON: a writer with fixed escaping and a reader that maps one
// JSON value onto records with lenient key matching.
//
// Writing: compact or two-space indented; keys in the order they are written;
// strings escape " \ and control characters (\b \f \n \r \t short, others
// \u00xx), "<" ">" "&" as \u003c \u003e \u0026, U+2028/U+2029 as
// \u2028/\u2029, and each byte that is not valid UTF-8 as \ufffd.
//
// Reading: the text must be exactly one JSON value (white space around it
// allowed), else nothing is filled. `null` leaves a field alone; keys match
// exactly first, then under simple case folding; the last duplicate wins; a
// value of the wrong type fails the read but the other fields are filled.
//
//   std::string name; std::int64_t id = 0;
//   auto ok = json::decode(body, [&](json::Fields& f) {
//     f.string("name", name);
//     f.integer("id", id);
//   });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"

namespace tallowmere::json {

enum class Style { compact, indented };

/// Arrays and objects nested deeper than this are a syntax error.
inline constexpr std::size_t max_nesting = 10000;

/// JSON text already written by these rules, inserted verbatim by Writer::encoded.
struct Encoded {
  std::string text;
  bool operator==(const Encoded&) const = default;
};

class Writer {
 public:
  explicit Writer(Style style = Style::compact) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view value);
  void integer(std::int64_t value);
  void boolean(bool value);
  void null();
  /// Inserts text that this writer (or one like it) produced, unchanged
  /// (not re-indented in the indented style).
  void encoded(const Encoded& value);
  /// Inserts received JSON compacted: white space between tokens removed,
  /// "<" ">" "&" U+2028 U+2029 escaped, every other byte kept as received.
  /// Fails, writing nothing, when `value` is not exactly one JSON value
  /// (white space around it allowed and dropped) or nests arrays and objects
  /// deeper than `max_depth` levels (`[]` is one level).
  Result<> raw(std::string_view value, std::size_t max_depth = max_nesting);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void close(char bracket);
  void newline_indent();

  Style style_;
  std::string out_;
  struct Level {
    bool empty = true;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

/// Appends `value` as a quoted JSON string with the wire escaping.
void append_string(std::string& out, std::string_view value);

class Fields;
using Binder = std::function<void(Fields&)>;

/// The fields of one record, declared by a Binder while a value is read.
class Fields {
 public:
  void string(std::string_view key, std::string& target);
  void integer(std::string_view key, std::int64_t& target);
  void boolean(std::string_view key, bool& target);
  /// Keeps the value's exact bytes, from its first character to its last; a
  /// JSON null is kept as "null"; a missing key leaves the target untouched.
  void raw(std::string_view key, std::optional<std::string>& target);
  /// A nested record.
  void object(std::string_view key, Binder bind);
  /// A list of records: the list is cleared and one element is appended per
  /// array item, bound by `bind_element`; an item that is null or not an
  /// object leaves its element default (the latter fails the read).
  template <class T>
  void array(std::string_view key, std::vector<T>& target,
             std::type_identity_t<std::function<void(Fields&, T&)>> bind_element) {
    add_array(
        key, [&target] { target.clear(); },
        [&target, bind_element](Fields& f) { bind_element(f, target.emplace_back()); });
  }

  struct Field;  // one declared field; defined in json.cpp

 private:
  friend class Reader;  // json.cpp: fills the declared fields
  Fields();
  ~Fields();
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;
  /// `append` adds a default element and declares its fields.
  void add_array(std::string_view key, std::function<void()> clear, Binder append);
  std::vector<Field> fields_;
};

/// Reads `text` onto the record that `bind` declares (rules above). Nesting
/// deeper than max_nesting levels is a syntax error.
Result<> decode(std::string_view text, const Binder& bind);

/// True when `text` is exactly one JSON value.
bool valid(std::string_view text);

}  // namespace tallowmere::json
