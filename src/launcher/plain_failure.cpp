#include "launcher/plain_failure.hpp"

#include <array>

#include "agent/log_phrases.hpp"
#include "base/ascii.hpp"
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

namespace {

struct Sign {
  std::string_view text;  // found anywhere in the raw text, in any letter case
  Text sentence;
};

// The agent's texts for each failure, from WinHTTP (Windows) and libcurl
// (elsewhere); the first sign found decides, so the more particular come
// first. The raw text holds the request's address too: no sign is a word a
// host name could hold.
constexpr std::array kSigns{
    Sign{agent::phrases::kTokenRejected, Text::fail_token_rejected},
    Sign{"设备已注册但本机没有可用 Agent token", Text::fail_conflict},
    Sign{"host name could not be resolved", Text::fail_name_unresolved},
    Sign{"could not resolve", Text::fail_name_unresolved},
    Sign{"couldn't resolve", Text::fail_name_unresolved},
    Sign{"timed out", Text::fail_timeout},
    Sign{"timeout was reached", Text::fail_timeout},
    Sign{"超时", Text::fail_timeout},
    Sign{"could not connect", Text::fail_unreachable},
    Sign{"couldn't connect", Text::fail_unreachable},
    Sign{"failed to connect", Text::fail_unreachable},
    Sign{"connection was reset", Text::fail_unreachable},
    Sign{"connection refused", Text::fail_unreachable},
    Sign{"tls handshake", Text::fail_tls},
    Sign{"ssl connect", Text::fail_tls},
    Sign{"ssl_connect", Text::fail_tls},
    Sign{"certificate", Text::fail_tls},
};

}  // namespace

std::string plain_failure(std::string_view raw, Text otherwise) {
  const std::string folded = ascii::to_lower(raw);
  for (const Sign& sign : kSigns) {
    if (folded.find(ascii::to_lower(sign.text)) == std::string::npos) continue;
    return say(sign.sentence, {text(Text::menu_new_code)});
  }
  return std::string(text(otherwise));
}

}  // namespace tallowmere::launcher
