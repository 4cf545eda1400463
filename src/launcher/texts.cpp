#include "launcher/texts.hpp"

#include <atomic>

namespace tallowmere::launcher {

namespace {

constexpr std::uint16_t kPrimaryChinese = 0x04;  // LANG_CHINESE

std::atomic<Language> g_language{Language::english};

}  // namespace

Language language_for_ui(std::uint16_t ui_language) {
  // The primary language is the low ten bits; the sublanguage (Simplified,
  // Traditional, the regions) is above them.
  return (ui_language & 0x3ff) == kPrimaryChinese ? Language::chinese : Language::english;
}

void set_language(Language language) { g_language.store(language, std::memory_order_relaxed); }

Language current_language() { return g_language.load(std::memory_order_relaxed); }

std::string_view text_in(Language language, Text key) {
  return language == Language::chinese ? chinese_text(key) : english_text(key);
}

std::string_view text(Text key) { return text_in(current_language(), key); }

std::string say(Text key, std::initializer_list<std::string_view> args) {
  return say_in(current_language(), key, args);
}

std::string say_in(Language language, Text key, std::initializer_list<std::string_view> args) {
  const std::string_view pattern = text_in(language, key);
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // "{n}" with one digit n from 1 takes the n-th argument; anything else is kept.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' && pattern[i + 1] >= '1' &&
        pattern[i + 1] <= '9') {
      const auto n = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (n < args.size()) {
        out += *(args.begin() + n);
        i += 2;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

OwnerAndLog say_both(Text key, std::initializer_list<std::string_view> args) {
  return {say(key, args), say_in(Language::chinese, key, args)};
}

}  // namespace tallowmere::launcher
