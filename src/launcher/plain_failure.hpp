// The failures an owner meets, in one short sentence of the owner's
// language with the action that helps. The raw text stays where support
// reads it: the details, agent.log and the diagnostics report.
#pragma once

#include <string>
#include <string_view>

#include "launcher/texts.hpp"

namespace tallowmere::launcher {

/// The sentence for a failure the agent printed (`raw`: the text after its
/// "心跳失败：" or its fatal line), in the current language: a name that does
/// not resolve, a service that cannot be reached, TLS, a time-out, a
/// rejected token, a device registered elsewhere; the sentence `otherwise`
/// for anything else (by default a general one that points to the details).
std::string plain_failure(std::string_view raw, Text otherwise = Text::fail_other);

}  // namespace tallowmere::launcher
