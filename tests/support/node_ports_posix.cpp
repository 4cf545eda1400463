// A lock file makes the test processes of this machine take turns at the range.
#include "support/node_ports.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <filesystem>
#include <thread>
#include <utility>

#include "base/fd_posix.hpp"

namespace tallowmere::testing {

struct NodePorts::Turn {
  UniqueFd lock;  // the turn ends when it is closed
};

NodePorts::NodePorts(std::unique_ptr<Turn> turn, std::vector<HeldPort> ports)
    : turn_(std::move(turn)), ports_(std::move(ports)) {}
NodePorts::NodePorts(NodePorts&&) noexcept = default;
NodePorts& NodePorts::operator=(NodePorts&&) noexcept = default;
// Members are destroyed in reverse order of declaration, so the held ports go before the lock is
// closed and the next process gets its turn.
NodePorts::~NodePorts() = default;

std::expected<NodePorts, std::string> NodePorts::hold(const std::function<bool(int)>& listening,
                                                      std::chrono::seconds limit,
                                                      const std::function<bool(int)>& all_addresses) {
  // One deadline covers both waits: with a limit of 60 s, 40 s spent on the lock leaves 20 s for
  // the ports.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto pause = std::chrono::milliseconds(50);
  const auto skipped = [](const std::string& why) {
    return std::unexpected("\n\n*** SKIPPED: the node's ports " + std::to_string(kFirst) + "-" + std::to_string(kLast) +
                           " " + why + "; this test did NOT run ***\n");
  };
  const std::string waited = " for " + std::to_string(limit.count()) + " s";
  const std::string lock_path = (std::filesystem::temp_directory_path() / "tallowmere-node-ports.lock").string();
  UniqueFd lock(::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!lock) return skipped("could not be shared out: " + lock_path + ": " + errno_text(errno));
  auto turn = std::make_unique<Turn>(Turn{std::move(lock)});
  // LOCK_NB makes flock return at once, so the loop can watch the deadline. The kernel drops the
  // lock when the last descriptor for this open file is closed, so a crashed test process does not
  // keep the turn.
  while (::flock(turn->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return skipped("stayed with another test process" + waited);
    std::this_thread::sleep_for(pause);
  }
  // Programs that do not take turns (another build's tests) may still have a port.
  for (;;) {
    std::vector<HeldPort> ports;
    int taken = kFirst;
    // The range is taken whole or not at all. If 31404 is in use, the loop stops with four ports
    // held and `taken` at 31404, which the error then names; a full pass ends at 31410.
    for (; taken <= kLast; ++taken) {
      // all_addresses is empty by default, and calling an empty std::function throws, so it is
      // tested first.
      auto port = HeldPort::take(taken, listening(taken), all_addresses && all_addresses(taken));
      if (!port) break;
      ports.push_back(std::move(*port));
    }
    if (taken > kLast) return NodePorts(std::move(turn), std::move(ports));
    if (std::chrono::steady_clock::now() >= deadline) {
      return skipped("were not free: port " + std::to_string(taken) + " stayed in use by another program" + waited);
    }
    // Destroys the ports gathered so far before the pause, rather than holding a partial range
    // through it.
    ports.clear();
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace tallowmere::testing
