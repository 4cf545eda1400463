// The launcher's texts in one language for a while.
#pragma once

#include "launcher/texts.hpp"

namespace tallowmere::testing {

/// The texts in `language` while it lives; English again after.
class LanguageGuard {
 public:
  explicit LanguageGuard(launcher::Language language) { launcher::set_language(language); }
  ~LanguageGuard() { launcher::set_language(launcher::Language::english); }
  LanguageGuard(const LanguageGuard&) = delete;
  LanguageGuard& operator=(const LanguageGuard&) = delete;
};

}  // namespace tallowmere::testing
