// HTTP/1.1 over raw loopback sockets, for tests that must send what a
// well-behaved client would not: bytes one at a time, floods, broken heads.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/fd_posix.hpp"

namespace tallowmere::testing::raw_http {

/// A connection to 127.0.0.1:`port`; none when it fails at once.
UniqueFd connect_to(int port, bool nonblocking = false);

/// Sends what the peer takes; a server that has answered and closed may refuse the rest.
void send_text(const UniqueFd& fd, std::string_view text);

/// What the server sends until it closes the connection, or until `limit`
/// passes, or (with `one_reply`) until a complete reply has come.
std::string receive(const UniqueFd& fd, std::chrono::milliseconds limit, bool one_reply = false);

/// True when `received` starts with one whole reply with a length or a
/// chunked body (a body that ends with the connection is never known whole).
bool holds_whole_reply(std::string_view received);

/// True once `fd` has something to read or has ended, within `limit`.
bool readable(const UniqueFd& fd, std::chrono::milliseconds limit);

/// Reads into `received` until the server closes or resets the connection;
/// false when it is still open after `limit`.
bool receive_until_closed(const UniqueFd& fd, std::chrono::milliseconds limit, std::string& received);

}  // namespace tallowmere::testing::raw_http
