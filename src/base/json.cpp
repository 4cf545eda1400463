#include "base/json.hpp"

#include <array>
#include <algorithm>
#include <variant>

#include "base/ascii.hpp"
#include "base/cursor.hpp"
#include "base/strings.hpp"

namespace tallowmere::json {

namespace {

constexpr char lower_hex[] = "0123456789abcdef";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
using ascii::hex_digit_value;
using ascii::is_digit;

// ASCII bytes that a JSON string carries as they are.
constexpr std::array<bool, 128> plain_ascii = [] {
  std::array<bool, 128> table{};
  for (std::size_t c = 0x20; c < 0x80; ++c) table[c] = true;
  // The quote and the backslash must be escaped by the JSON grammar. The other three are legal as
  // they are, but escaping them keeps HTML markup characters out of the encoded text.
  for (char c : {'"', '\\', '<', '>', '&'}) table[static_cast<unsigned char>(c)] = false;
  return table;
}();

// Bytes inside a string literal that end a plain run: the quote, the
// backslash and control characters.
constexpr std::array<bool, 256> string_special = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// Writes exactly four hex digits, highest first, so the value must fit in 16 bits: 0x2028 gives
// the digits 2, 0, 2, 8 at shifts 12, 8, 4 and 0.
void append_escape_u(std::string& out, unsigned value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += lower_hex[(value >> shift) & 0xF];
}

// U+2028 and U+2029 in UTF-8: E2 80 A8 and E2 80 A9.
bool is_line_separator_at(std::string_view s, std::size_t i) {
  // Clearing the lowest bit of the third byte maps both A8 and A9 to A8, so one comparison covers
  // the two separators.
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8;
}

// A byte as an error message shows it: in single quotes, escaped like a
// quoted string, bytes above 0x7F shown as the Latin-1 character.
std::string quote_char(char c) {
  // Inside single quotes it is the single quote that needs a backslash and the double quote that
  // does not, the reverse of a quoted string; hence the two special cases.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string utf8;
  strings::append_utf8(utf8, static_cast<unsigned char>(c));
  const std::string quoted = strings::quote(utf8);
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

// Checks that a text is exactly one JSON value. Open containers live on an
// explicit stack so that deep nesting cannot exhaust the call stack.
class Validator {
 public:
  Validator(std::string_view s, std::size_t max_depth) : s_(s), max_depth_(max_depth) {}

  // The reason the text is not one JSON value, or nothing when it is.
  std::optional<std::string> run() {
    // The outer loop reads a value or steps into a container; the inner loop handles what may
    // follow a finished value. For [1,2] it reads the opening bracket, then 1, takes the comma
    // back to the outer loop for 2, and closes the array at the bracket. The inner loop can close
    // several containers in a row, as at the end of [[1]].
    skip_ws();
    for (;;) {
      const Next next = value();
      if (next == Next::failed) return error_;
      if (next == Next::value) continue;
      for (;;) {
        skip_ws();
        if (stack_.empty()) {
          if (pos_ != s_.size()) return invalid("after top-level value");
          return std::nullopt;
        }
        if (pos_ == s_.size()) return unexpected_end();
        const char c = s_[pos_];
        const bool in_object = stack_.back() == '{';
        if (c == ',') {
          ++pos_;
          skip_ws();
          // In an object the comma must be followed by another key, so {"a":1,} fails here. In an
          // array the outer loop looks for a value next, so [1,] fails there.
          if (in_object && !member_key()) return error_;
          break;
        }
        if (c != (in_object ? '}' : ']')) {
          return invalid(in_object ? "after object key:value pair" : "after array element");
        }
        ++pos_;
        stack_.pop_back();
      }
    }
  }

 private:
  // What value() leaves behind: a container whose first value comes next, a value read to its end,
  // or an error in error_.
  enum class Next { value, after_value, failed };

  void skip_ws() {
    while (pos_ < s_.size() && is_ws(s_[pos_])) ++pos_;
  }

  static std::string unexpected_end() { return "unexpected end of JSON input"; }

  // Names the byte at pos_, so pos_ must be inside the text; callers rule out the end first or go
  // through fail_at().
  std::string invalid(std::string_view context) const {
    return "invalid character " + quote_char(s_[pos_]) + " " + std::string(context);
  }

  // Returns false so that a parsing step can record its message and give up in one return
  // statement.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool fail_at(std::string_view context) { return fail(pos_ == s_.size() ? unexpected_end() : invalid(context)); }

  // Reads a scalar at pos_, or opens a container and moves to its first
  // value (past the key of an object), or reads an empty container whole.
  Next value() {
    if (pos_ == s_.size()) {
      fail(unexpected_end());
      return Next::failed;
    }
    const char c = s_[pos_];
    bool ok = false;
    switch (c) {
      case '{':
      case '[':
        stack_.push_back(c);
        // Checked after the push, so max_depth_ itself is still allowed: with a limit of 2, [[1]]
        // passes and [[[1]]] fails at the third bracket.
        if (stack_.size() > max_depth_) {
          fail(invalid("exceeded max depth"));
          return Next::failed;
        }
        ++pos_;
        skip_ws();
        // An empty container is finished here, because the code for the first value or key would
        // reject its closing bracket.
        if (pos_ < s_.size() && s_[pos_] == (c == '{' ? '}' : ']')) {
          ++pos_;
          stack_.pop_back();
          return Next::after_value;
        }
        if (c == '{' && !member_key()) return Next::failed;
        return Next::value;
      case '"':
        ok = string();
        break;
      case 't':
        ok = literal("true");
        break;
      case 'f':
        ok = literal("false");
        break;
      case 'n':
        ok = literal("null");
        break;
      default:
        ok = c == '-' || is_digit(c) ? number() : fail(invalid("looking for beginning of value"));
    }
    return ok ? Next::after_value : Next::failed;
  }

  // A member's key and colon; pos_ is at the key and ends at the value.
  bool member_key() {
    if (pos_ == s_.size()) return fail(unexpected_end());
    if (s_[pos_] != '"') return fail(invalid("looking for beginning of object key string"));
    if (!string()) return false;
    skip_ws();
    if (pos_ == s_.size()) return fail(unexpected_end());
    if (s_[pos_] != ':') return fail(invalid("after object key"));
    ++pos_;
    skip_ws();
    return true;
  }

  bool string() {
    // Steps over the opening quote, which the caller has already seen.
    ++pos_;
    for (;;) {
      while (pos_ < s_.size() && !string_special[static_cast<unsigned char>(s_[pos_])]) ++pos_;
      if (pos_ == s_.size()) return fail(unexpected_end());
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // The run above also stops at control characters, which JSON allows in a string only as
      // escapes.
      if (c != '\\') return fail(invalid("in string literal"));
      ++pos_;
      if (pos_ == s_.size()) return fail(unexpected_end());
      switch (s_[pos_]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++pos_;
          break;
        case 'u':
          ++pos_;
          // Only the four digits are checked here. Surrogates without a partner are accepted and
          // become U+FFFD when the Reader decodes them.
          for (int i = 0; i < 4; ++i, ++pos_) {
            if (pos_ == s_.size() || hex_digit_value(s_[pos_]) < 0) return fail_at("in \\u hexadecimal character escape");
          }
          break;
        default:
          return fail(invalid("in string escape code"));
      }
    }
  }

  bool digits(const char* context) {
    if (pos_ == s_.size() || !is_digit(s_[pos_])) return fail_at(context);
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    return true;
  }

  bool number() {
    if (s_[pos_] == '-') ++pos_;
    // A leading zero stands alone: for 012 the number ends after the 0, and the 1 is then rejected
    // by run() as a character that may not follow a value.
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (!digits("in numeric literal")) {
      return false;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits("after decimal point in numeric literal")) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits("in exponent of numeric literal")) return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    // The caller chose the word by its first letter, so the comparison starts at the second.
    ++pos_;
    for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
      if (pos_ == s_.size()) return fail(unexpected_end());
      if (s_[pos_] != word[i]) {
        return fail(invalid("in literal " + std::string(word) + " (expecting " + quote_char(word[i]) + ")"));
      }
    }
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t max_depth_;
  std::string stack_;  // '{' or '[' per open container
  std::string error_;
};

std::optional<std::string> check(std::string_view text, std::size_t max_depth = max_nesting) {
  return Validator(text, max_depth).run();
}

// Case-insensitive key comparison under simple case folding, for a declared
// key made of ASCII: the long s (U+017F) folds with s and the Kelvin sign
// (U+212A) with k; no other non-ASCII character folds to ASCII.
bool fold_equal(std::string_view received, std::string_view declared) {
  // Folds to upper case, so the two special characters are mapped to capitals as well. One decoded
  // character of the received key stands for one byte of the declared key: the Kelvin sign takes
  // three bytes but matches a single k.
  const auto fold_ascii = [](char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; };
  std::size_t j = 0;
  while (!received.empty()) {
    // The received key is longer than the declared one; the return after the loop catches the
    // opposite case.
    if (j == declared.size()) return false;
    const strings::Rune r = strings::decode_rune(received);
    received.remove_prefix(r.size);
    char32_t c = r.code;
    if (c == 0x17F) c = U'S';
    if (c == 0x212A) c = U'K';
    if (fold_ascii(c) != fold_ascii(static_cast<unsigned char>(declared[j++]))) return false;
  }
  return j == declared.size();
}

}  // namespace

// ---- writing ----

void append_string(std::string& out, std::string_view value) {
  out += '"';
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < value.size()) {
    const auto b = static_cast<unsigned char>(value[i]);
    if (b < 0x80) {
      if (plain_ascii[b]) {
        ++i;
        continue;
      }
      out.append(value, start, i - start);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: append_escape_u(out, b);
      }
      start = ++i;
      continue;
    }
    const strings::Rune r = strings::decode_rune(value.substr(i));
    // A character above 0x7F takes at least two bytes in UTF-8, so a size of 1 marks a bad byte.
    // Just that byte is replaced, and decoding starts again at the next one.
    if (r.size == 1) {  // not valid UTF-8
      out.append(value, start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (r.code == 0x2028 || r.code == 0x2029) {
      out.append(value, start, i - start);
      append_escape_u(out, r.code);
      start = i += r.size;
      continue;
    }
    i += r.size;
  }
  out.append(value, start);
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
}

// Has to run once before anything is written as a key or a value. A value right after its key only
// clears after_key_, as key() has already placed the comma and the indent. At the top level there
// is nothing to separate.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (style_ == Style::indented) newline_indent();
}

// Needs an open container of the kind that the bracket ends. The level is popped before the
// indent, so the bracket lines up with the line that opened the container; an empty container
// stays on one line, as {} or [].
void Writer::close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty && style_ == Style::indented) newline_indent();
  out_ += bracket;
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back(Level{});
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back(Level{});
}

void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
  // Sees after_key_ still unset, so the comma and the indent go before the key; setting it below
  // then keeps them from the value.
  before_value();
  append_string(out_, name);
  out_ += ':';
  if (style_ == Style::indented) out_ += ' ';
  after_key_ = true;
}

void Writer::string(std::string_view value) {
  before_value();
  append_string(out_, value);
}

void Writer::integer(std::int64_t value) {
  before_value();
  // The longest value, -9223372036854775808, has 20 characters, so the conversion cannot run out
  // of room. to_chars() adds no terminating null; result.ptr marks the end.
  char buffer[24];
  const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
  out_.append(buffer, result.ptr);
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

// The text is copied as it is, without the check and the compacting that raw() does.
void Writer::encoded(const Encoded& value) {
  before_value();
  out_ += value.text;
}

Result<> Writer::raw(std::string_view value, std::size_t max_depth) {
  // Checked before anything is written, so a refused value leaves the output and a pending key as
  // they were.
  if (auto problem = check(value, max_depth)) return fail("json: raw value is not valid JSON: " + *problem);
  before_value();
  // The loop copies the value without the white space between tokens and tracks strings to know
  // where spaces count: { "a b" : 1 } becomes {"a b":1}. The characters that append_string()
  // escapes for HTML, and the two line separators, become escapes here too.
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (!in_string) {
      if (is_ws(c)) continue;
      in_string = c == '"';
      out_ += c;
    } else if (escaped) {
      // The character after a backslash is copied without a look, so that an escaped quote does
      // not end the string.
      escaped = false;
      out_ += c;
    } else if (c == '\\') {
      escaped = true;
      out_ += c;
    } else if (c == '"') {
      in_string = false;
      out_ += c;
    } else if (c == '<' || c == '>' || c == '&') {
      append_escape_u(out_, static_cast<unsigned char>(c));
    } else if (is_line_separator_at(value, i)) {
      append_escape_u(out_, static_cast<unsigned char>(value[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 2;
    } else {
      out_ += c;
    }
  }
  return {};
}

// ---- reading ----

struct Fields::Field {
  // An array has no target pointer: clear empties the caller's list once, and append adds one
  // element and binds its fields for each item.
  struct Array {
    std::function<void()> clear;
    Binder append;
  };
  std::string key;
  std::variant<std::string*, std::int64_t*, bool*, std::optional<std::string>*, Binder, Array> target;
};

// Defined here because Field is complete only from this point on, and destroying fields_ needs the
// complete type.
Fields::Fields() = default;
Fields::~Fields() = default;

// The key is copied, but the target is kept as a pointer, so the variable has to outlive the
// reading.
void Fields::string(std::string_view key, std::string& target) { fields_.push_back({std::string(key), &target}); }
void Fields::integer(std::string_view key, std::int64_t& target) { fields_.push_back({std::string(key), &target}); }
void Fields::boolean(std::string_view key, bool& target) { fields_.push_back({std::string(key), &target}); }
void Fields::raw(std::string_view key, std::optional<std::string>& target) {
  fields_.push_back({std::string(key), &target});
}
void Fields::object(std::string_view key, Binder bind) { fields_.push_back({std::string(key), std::move(bind)}); }
void Fields::add_array(std::string_view key, std::function<void()> clear, Binder append) {
  fields_.push_back({std::string(key), Field::Array{std::move(clear), std::move(append)}});
}

// Binds a text that the Validator accepted, so it checks nothing of the
// grammar; it reads through a Cursor all the same, so that no fault of the
// two agreeing can read past the text: every loop ends at its end.
// Recursion follows only the declared records; values that no field takes
// are skipped without recursion.
class Reader {
 public:
  explicit Reader(std::string_view s) : in_(s) {}

  Result<> read(const Binder& bind) {
    skip_ws();
    const char c = in_.peek();
    if (c == '{') {
      Fields fields;
      bind(fields);
      object(fields);
    } else if (c != 'n') {
      type_error(skip_value(), "record");
    }
    if (first_error_) return std::unexpected(*first_error_);
    return {};
  }

 private:
  void skip_ws() {
    while (is_ws(in_.peek())) in_.take_at_most(1);
  }

  // At '{'.
  void object(Fields& fields) {
    in_.take_at_most(1);
    skip_ws();
    if (in_.skip("}")) return;
    while (!in_.empty()) {
      const std::string key = string();
      skip_ws();
      in_.skip(":");
      skip_ws();
      if (Fields::Field* field = find(fields, key)) {
        value(*field);
      } else {
        skip_value();
      }
      skip_ws();
      if (in_.take_at_most(1) == "}") return;
      skip_ws();
    }
  }

  static Fields::Field* find(Fields& fields, std::string_view key) {
    // An exact match anywhere wins over a folded one: with "ID" and "id" declared in this order,
    // the key "id" finds the second, while "Id" falls to the first.
    for (auto& field : fields.fields_) {
      if (field.key == key) return &field;
    }
    for (auto& field : fields.fields_) {
      if (fold_equal(key, field.key)) return &field;
    }
    return nullptr;
  }

  void value(Fields::Field& field) {
    const char c = in_.peek();
    if (c == 'n') {
      skip_value();
      if (auto* raw = std::get_if<std::optional<std::string>*>(&field.target)) **raw = "null";
      return;
    }
    std::visit(
        [&](auto& target) {
          using T = std::decay_t<decltype(target)>;
          if constexpr (std::is_same_v<T, std::string*>) {
            if (c == '"') {
              *target = string();
            } else {
              type_error(skip_value(), "string field \"" + field.key + "\"");
            }
          } else if constexpr (std::is_same_v<T, std::int64_t*>) {
            integer(*target, field.key);
          } else if constexpr (std::is_same_v<T, bool*>) {
            if (c == 't' || c == 'f') {
              *target = c == 't';
              skip_value();
            } else {
              type_error(skip_value(), "boolean field \"" + field.key + "\"");
            }
          } else if constexpr (std::is_same_v<T, std::optional<std::string>*>) {
            *target = std::string(skip_value());
          } else if constexpr (std::is_same_v<T, Binder>) {
            if (c == '{') {
              Fields fields;
              target(fields);
              object(fields);
            } else {
              type_error(skip_value(), "object field \"" + field.key + "\"");
            }
          } else {
            static_assert(std::is_same_v<T, Fields::Field::Array>);
            array(target, field.key);
          }
        },
        field.target);
  }

  void integer(std::int64_t& target, const std::string& key) {
    const std::string_view token = skip_value();
    const char c = token.empty() ? '\0' : token.front();
    if (c == '-' || is_digit(c)) {
      if (const auto value = ascii::parse_decimal<std::int64_t>(token)) {
        target = *value;
        return;
      }
    }
    type_error(token, "integer field \"" + key + "\"");
  }

  void array(Fields::Field::Array& target, const std::string& key) {
    if (in_.peek() != '[') {
      type_error(skip_value(), "array field \"" + key + "\"");
      return;
    }
    target.clear();
    in_.take_at_most(1);
    skip_ws();
    if (in_.skip("]")) return;
    while (!in_.empty()) {
      Fields element;
      target.append(element);
      const char c = in_.peek();
      if (c == '{') {
        object(element);
      } else {
        const std::string_view item = skip_value();
        if (c != 'n') type_error(item, "element of array field \"" + key + "\"");
      }
      skip_ws();
      if (in_.take_at_most(1) == "]") return;
      skip_ws();
    }
  }

  void type_error(std::string_view value, const std::string& target) {
    if (first_error_) return;
    std::string kind;
    switch (value.empty() ? '\0' : value.front()) {
      case '"': kind = "string"; break;
      case '{': kind = "object"; break;
      case '[': kind = "array"; break;
      case 't':
      case 'f': kind = "bool"; break;
      default: kind = "number " + std::string(value);
    }
    first_error_ = Error("json: cannot read " + kind + " into " + target);
  }

  // A string literal, at its quote, decoded.
  std::string string() {
    std::string out;
    in_.take_at_most(1);
    while (!in_.empty()) {
      const std::string_view rest = in_.rest();
      std::size_t plain = 0;
      while (plain < rest.size() && static_cast<unsigned char>(rest[plain]) >= 0x20 &&
             static_cast<unsigned char>(rest[plain]) < 0x80 && rest[plain] != '"' && rest[plain] != '\\') {
        ++plain;
      }
      out += in_.take_at_most(plain);
      const char c = in_.peek();
      if (in_.empty() || c == '"') {
        in_.take_at_most(1);
        return out;
      }
      if (c == '\\') {
        escape(out);
        continue;
      }
      const strings::Rune r = strings::decode_rune(in_.rest());
      const std::string_view bytes = in_.take_at_most(r.size);
      if (r.size == 1) {
        strings::append_utf8(out, 0xFFFD);
      } else {
        out += bytes;
      }
    }
    return out;
  }

  // An escape, at its backslash, appended decoded.
  void escape(std::string& out) {
    const char c = in_.peek(1);
    in_.take_at_most(2);
    switch (c) {
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': break;
      default: out += c; return;  // " \ /
    }
    char32_t code = hex4(0);
    in_.take_at_most(4);
    if (code >= 0xD800 && code <= 0xDFFF) {
      // Only a high surrogate escape directly followed by a low one is a pair.
      const bool escape_follows = in_.peek() == '\\' && in_.peek(1) == 'u';
      const char32_t low = escape_follows ? hex4(2) : 0;
      if (code <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        in_.take_at_most(6);
      } else {
        code = 0xFFFD;
      }
    }
    strings::append_utf8(out, code);
  }

  // The four hex digits `ahead` bytes on; what is not a digit counts as 0.
  char32_t hex4(std::size_t ahead) const {
    char32_t value = 0;
    for (std::size_t i = ahead; i < ahead + 4; ++i) {
      value = value << 4 | static_cast<char32_t>(std::max(hex_digit_value(in_.peek(i)), 0));
    }
    return value;
  }

  // Skips the value here and returns its bytes.
  std::string_view skip_value() {
    const std::string_view start = in_.rest();
    const char c = in_.peek();
    if (c == '"') {
      skip_string();
    } else if (c == '{' || c == '[') {
      std::size_t depth = 0;
      do {
        const char d = in_.peek();
        if (d == '"') {
          skip_string();
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        in_.take_at_most(1);
      } while (depth > 0 && !in_.empty());
    } else {
      while (!in_.empty() && !is_ws(in_.peek()) && in_.peek() != ',' && in_.peek() != '}' && in_.peek() != ']') {
        in_.take_at_most(1);
      }
    }
    return start.substr(0, start.size() - in_.rest().size());
  }

  void skip_string() {
    in_.take_at_most(1);
    while (!in_.empty() && in_.peek() != '"') in_.take_at_most(in_.peek() == '\\' ? 2 : 1);
    in_.take_at_most(1);
  }

  Cursor in_;
  std::optional<Error> first_error_;
};

Result<> decode(std::string_view text, const Binder& bind) {
  // A syntax error returns before bind is called, so no target is touched. It also keeps nesting
  // beyond max_nesting away from the Reader.
  if (auto problem = check(text)) return fail(*problem);
  return Reader(text).read(bind);
}

// Uses the same default limit as decode(), so correct JSON nested deeper than max_nesting counts
// as invalid too.
bool valid(std::string_view text) { return !check(text).has_value(); }

}  // namespace tallowmere::json
