// The icon of each state's colour, compiled into tallowmere-agentw.exe
// (launcher.rc): the notification area's and the claim window's.
#pragma once

#include <type_traits>

#include <windows.h>

#include "base/c_handle.hpp"
#include "launcher/status_view.hpp"

namespace tallowmere::launcher {

using OwnedIcon = CHandle<std::remove_pointer_t<HICON>, ::DestroyIcon>;

/// The icon of `colour` at the system's small (LIM_SMALL) or large
/// (LIM_LARGE) icon size for the display's scale: LoadIconMetric takes the
/// nearest image of the resource and scales it down. Null when it fails.
OwnedIcon load_state_icon(IconColour colour, int metric);

}  // namespace tallowmere::launcher
