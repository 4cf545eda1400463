// What the HTTP layer checks before the service sees a request, apart from
// any server library: the request line and header fields as parsed, and the
// names this server answers to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devservice/service.hpp"

namespace tallowmere::devservice {

/// The Host values that name this server: its listening address, localhost,
/// 127.0.0.1 and [::1], each with the listening port (a Host without a port
/// means port 80). Anything else, a name that merely resolves here included,
/// is another site: a page on it must not read or change anything.
class HostAllowList {
 public:
  /// `listen_host` as given to --listen: an IPv6 address without brackets.
  HostAllowList(std::string_view listen_host, int port);

  bool allows(std::string_view host) const;
  int port() const { return port_; }

 private:
  std::vector<std::string> names_;  // lower case; IPv6 in brackets
  int port_;
};

/// A request head as the server library parsed it.
struct RequestHead {
  std::string_view method;
  std::vector<std::pair<std::string_view, std::string_view>> fields;  // every field, in the order received

  /// The first field named `name` (ASCII case ignored), empty when absent.
  std::string_view field(std::string_view name) const;
};

/// The reply refusing `head` before the service sees it, if it is refused:
/// 400 for a method outside GET, HEAD, POST, PUT, PATCH, DELETE and OPTIONS,
/// for a missing or repeated Host, for conflicting Content-Length fields and
/// for Content-Length beside Transfer-Encoding;
/// 421 for a Host that `hosts` does not allow, whatever the method and path.
std::optional<Reply> refusal(const RequestHead& head, const HostAllowList& hosts);

}  // namespace tallowmere::devservice
