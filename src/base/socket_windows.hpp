// An owning Winsock socket, for the Windows platform files.
#pragma once

#include <winsock2.h>

#include "base/c_handle.hpp"

namespace tallowmere {

struct SocketTraits {
  using type = SOCKET;
  static SOCKET invalid() { return INVALID_SOCKET; }
  static bool valid(SOCKET socket) { return socket != INVALID_SOCKET; }
  static int close(SOCKET socket) { return ::closesocket(socket); }
};
using UniqueSocket = UniqueResource<SocketTraits>;

}  // namespace tallowmere
