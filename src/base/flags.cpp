/*
 * Keeps a name-ordered list of flags, each with a typed pointer to the caller's variable, and
 * fills those variables from the command line. Defining a flag stores its default at once; parse()
 * then writes each value as it meets it, so a failure leaves the flags before it already changed.
 * Every failure passes through failure(), which appends the usage text.
 */
#include "base/flags.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "base/duration.hpp"
#include "base/strings.hpp"

namespace tallowmere::flags {

namespace {

constexpr std::array<std::pair<std::string_view, bool>, 12> kBooleans{{
    {"1", true},
    {"t", true},
    {"T", true},
    {"true", true},
    {"TRUE", true},
    {"True", true},
    {"0", false},
    {"f", false},
    {"F", false},
    {"false", false},
    {"FALSE", false},
    {"False", false},
}};

// Matches whole words in the listed spellings only, so "tRUE" is refused; `out` is untouched on
// failure.
bool parse_bool(std::string_view text, bool& out) {
  for (const auto& [word, value] : kBooleans) {
    if (word == text) {
      out = value;
      return true;
    }
  }
  return false;
}

}  // namespace

void FlagSet::define(Flag flag) {
  // Inserting at the lower bound keeps flags_ sorted. A repeated name goes in front of the earlier
  // one, so find() returns the newer flag.
  const auto at = std::lower_bound(flags_.begin(), flags_.end(), flag.name,
                                   [](const Flag& f, const std::string& name) { return f.name < name; });
  flags_.insert(at, std::move(flag));
}

// The pointer is good until the next define(), which may move the vector's elements.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

void FlagSet::string(std::string name, std::string& target, std::string default_value, std::string help) {
  target = default_value;
  // Taken before default_value is moved from in the next statement.
  const bool zero = default_value.empty();
  define(Flag{std::move(name), std::move(help), &target, std::move(default_value), zero});
}

void FlagSet::duration(std::string name, std::chrono::nanoseconds& target, std::chrono::nanoseconds default_value,
                       std::string help) {
  target = default_value;
  define(Flag{std::move(name), std::move(help), &target, format_duration(default_value), default_value.count() == 0});
}

void FlagSet::boolean(std::string name, bool& target, bool default_value, std::string help) {
  target = default_value;
  define(Flag{std::move(name), std::move(help), &target, default_value ? "true" : "false", !default_value});
}

Parsed FlagSet::failure(std::string line) const {
  return Parsed{Outcome::failed, std::move(line) + "\n" + usage(), {}};
}

Parsed FlagSet::parse(const std::vector<std::string>& args) {
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // An empty argument or a lone "-" stops parsing and stays in `rest`, unlike "--", which is
    // skipped below.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t minuses = 1;
    if (arg[1] == '-') {
      minuses = 2;
      if (arg.size() == 2) {
        ++next;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failure("bad flag syntax: " + arg);
    // From here `next` is the argument after the flag, where a separate value would be.
    ++next;

    // A "=" in first place was refused above, so the value starts after a name.
    bool has_value = false;
    std::string value;
    // Splits at the first "=" only: "-name=a=b" gives "a=b". "-name=" counts as having an empty
    // value, so the next argument is not taken.
    if (const std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      has_value = true;
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }

    Flag* flag = find(name);
    if (flag == nullptr) {
      // Reached only when the set defines no such flag, so a program may give -h a meaning of its
      // own.
      if (name == "help" || name == "h") return Parsed{Outcome::help, usage(), {}};
      return failure("flag provided but not defined: -" + std::string(name));
    }

    if (bool** target = std::get_if<bool*>(&flag->target)) {
      // A boolean takes a value only after "=": "-claim false" is the flag and then an argument.
      if (!has_value) {
        **target = true;
      } else if (!parse_bool(value, **target)) {
        return failure("invalid boolean value " + strings::quote(value) + " for -" + std::string(name) +
                       ": parse error");
      }
    } else {
      // The next argument is taken whatever it looks like: after "-name", even "-once" or "--"
      // becomes the value.
      if (!has_value && next < args.size()) {
        has_value = true;
        value = args[next++];
      }
      if (!has_value) return failure("flag needs an argument: -" + std::string(name));
      if (auto** d = std::get_if<std::chrono::nanoseconds*>(&flag->target)) {
        // Parsed into a local first, so a bad duration leaves the target as it was.
        const auto parsed = parse_duration(value);
        if (!parsed) {
          return failure("invalid value " + strings::quote(value) + " for flag -" + std::string(name) +
                         ": parse error");
        }
        **d = *parsed;
      } else {
        *std::get<std::string*>(flag->target) = value;
      }
    }
    // Records that the flag occurred, even when the value given equals the default.
    flag->set = true;
  }
  return Parsed{Outcome::parsed, {}, std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(next), args.end())};
}

std::string FlagSet::usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag& f : flags_) {
    std::string line = "  -" + f.name;
    const bool is_string = std::holds_alternative<std::string*>(f.target);
    if (is_string) line += " string";
    if (std::holds_alternative<std::chrono::nanoseconds*>(f.target)) line += " duration";
    // A one-letter boolean keeps its help on the same line.
    if (line.size() <= 4) {
      line += "\t";
    } else {
      // Help starts on its own line, indented by four spaces and a tab; line breaks inside the
      // help get the same indent.
      line += "\n    \t";
    }
    for (const char c : f.help) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line += c;
      }
    }
    // Defaults of "", 0s and false are left out. The flag is needed because a zero duration has
    // the non-empty text "0s".
    if (!f.zero_default) line += " (default " + (is_string ? strings::quote(f.default_text) : f.default_text) + ")";
    out += line + "\n";
  }
  return out;
}

std::vector<std::string> FlagSet::set_names() const {
  std::vector<std::string> names;
  for (const Flag& f : flags_) {
    // Walks the flags, not the arguments, so a repeated flag is named once.
    if (f.set) names.push_back(f.name);
  }
  return names;
}

}  // namespace tallowmere::flags
