#include "launcher/state_icon_windows.hpp"

#include <commctrl.h>

#include "launcher/icon_ids.h"

namespace tallowmere::launcher {

namespace {

int icon_resource(IconColour colour) {
  switch (colour) {
    case IconColour::starting:
      return TALLOWMERE_ICON_STARTING;
    case IconColour::ok:
      return TALLOWMERE_ICON_OK;
    case IconColour::attention:
      return TALLOWMERE_ICON_ATTENTION;
    case IconColour::error:
      return TALLOWMERE_ICON_ERROR;
    case IconColour::paused:
      return TALLOWMERE_ICON_PAUSED;
  }
  return TALLOWMERE_ICON_ERROR;
}

}  // namespace

OwnedIcon load_state_icon(IconColour colour, int metric) {
  HICON icon = nullptr;
  if (FAILED(::LoadIconMetric(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(icon_resource(colour)), metric, &icon))) {
    return nullptr;
  }
  return OwnedIcon(icon);
}

}  // namespace tallowmere::launcher
