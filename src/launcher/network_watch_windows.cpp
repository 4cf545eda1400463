#include "launcher/network_watch_windows.hpp"

// winsock2 before windows.h; the IP helper after both.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include "base/handle_windows.hpp"

namespace tallowmere::launcher {

Result<> NetworkWatch::start() {
  HANDLE handle = nullptr;
  const auto call = [](void* context, MIB_UNICASTIPADDRESS_ROW*, MIB_NOTIFICATION_TYPE type) {
    if (type != MibInitialNotification) static_cast<NetworkWatch*>(context)->changed_();
  };
  if (const DWORD r = ::NotifyUnicastIpAddressChange(AF_UNSPEC, call, this, FALSE, &handle);
      r != NO_ERROR) {
    return fail(win32_error("NotifyUnicastIpAddressChange", r));
  }
  handle_ = handle;
  return {};
}

NetworkWatch::~NetworkWatch() {
  // Returns once no call of ours runs any more.
  if (handle_ != nullptr) ::CancelMibChangeNotify2(handle_);
}

}  // namespace tallowmere::launcher
