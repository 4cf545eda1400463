// The web page at /app: claim a device by its code, watch heartbeats, queue
// commands. Self-contained (nothing is fetched from elsewhere), so it works
// offline; it shows every text an agent sent as text, never as markup.
#pragma once

#include "devservice/service.hpp"

namespace tallowmere::devservice {

/// The page and its script, with headers that keep anything else from running.
Reply app_page();
Reply app_script();

}  // namespace tallowmere::devservice
