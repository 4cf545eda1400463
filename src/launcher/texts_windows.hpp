// The owner's language on Windows.
#pragma once

#include "launcher/texts.hpp"

namespace tallowmere::launcher {

/// The language of the user's Windows display language (not the regional
/// format): what the owner reads the rest of Windows in.
Language user_language();

}  // namespace tallowmere::launcher
