// A command-line flag set: string, duration and boolean flags written as
// -name or --name, values after "=" or (except booleans) in the next
// argument, parsing stopped by the first non-flag, "-" or "--". Errors and
// -h/-help come back as an outcome with the text meant for standard error,
// so the caller decides how the process ends.
//
//   std::string name; bool once = false;
//   flags::FlagSet set("tallowmere-agent");
//   set.string("name", name, "", "display name");
//   set.boolean("once", once, false, "run once");
//   const flags::Parsed parsed = set.parse(args);
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowmere::flags {

enum class Outcome {
  parsed,  // go on; `rest` holds the arguments after the flags
  help,    // -h or -help: show `diagnostics` (the usage text), exit status 0
  failed,  // show `diagnostics` (one error line and the usage text), exit status 2
};

struct Parsed {
  Outcome outcome = Outcome::parsed;
  std::string diagnostics;
  std::vector<std::string> rest;
};

class FlagSet {
 public:
  /// `program` heads the usage text ("Usage of <program>:").
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Each definition stores `default_value` into `target` at once; parsing
  // writes into `target`, which must outlive the set.
  void string(std::string name, std::string& target, std::string default_value, std::string help);
  void duration(std::string name, std::chrono::nanoseconds& target, std::chrono::nanoseconds default_value,
                std::string help);
  void boolean(std::string name, bool& target, bool default_value, std::string help);

  /// Reads the arguments after the program name; a flag given twice keeps its last value.
  Parsed parse(const std::vector<std::string>& args);

  /// The usage text: the heading, then every flag in name order.
  std::string usage() const;

  /// Names of the flags that occurred on the command line, in name order.
  std::vector<std::string> set_names() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    std::variant<std::string*, std::chrono::nanoseconds*, bool*> target;
    std::string default_text;  // the default as its value would be written
    bool zero_default = true;
    bool set = false;
  };
  void define(Flag flag);
  Flag* find(std::string_view name);
  Parsed failure(std::string line) const;

  std::string program_;
  std::vector<Flag> flags_;  // kept in name order
};

}  // namespace tallowmere::flags
