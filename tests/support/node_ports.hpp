// The node's port range, 31400-31409, held for a test that runs the agent's
// real port probe: the test decides which of them listen. Test processes on
// one machine (several suites may run at once) take turns at the range.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/held_port.hpp"

namespace tallowmere::testing {

class NodePorts {
 public:
  static constexpr int kFirst = 31400;
  static constexpr int kLast = 31409;

  /// Holds every port of the range, listening where `listening(port)` holds.
  /// Waits up to `limit` for its turn and for ports that another program
  /// has; the error says loudly which port stayed in use, for GTEST_SKIP.
  /// Ports for which `all_addresses(port)` holds are bound to 0.0.0.0, the
  /// others to 127.0.0.1.
  static std::expected<NodePorts, std::string> hold(const std::function<bool(int port)>& listening,
                                                    std::chrono::seconds limit = std::chrono::seconds(60),
                                                    const std::function<bool(int port)>& all_addresses = {});

  NodePorts(NodePorts&&) noexcept;
  NodePorts& operator=(NodePorts&&) noexcept;
  ~NodePorts();

 private:
  struct Turn;  // held while the range is ours
  NodePorts(std::unique_ptr<Turn> turn, std::vector<HeldPort> ports);

  std::unique_ptr<Turn> turn_;
  std::vector<HeldPort> ports_;
};

}  // namespace tallowmere::testing
