/*
 * Asks Windows for the display language and maps its identifier to a Language.
 */
#include "launcher/texts_windows.hpp"

#include <windows.h>

namespace tallowmere::launcher {

Language user_language() { return language_for_ui(::GetUserDefaultUILanguage()); }

}  // namespace tallowmere::launcher
