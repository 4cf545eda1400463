// When the running launcher runs the node checks, and which of their problems
// have lasted: a round at start, one every 30 minutes, one shortly after the
// network changed (a new network may bring another firewall profile), and a
// second look soon after a problem first shows, since a problem turns the
// icon only once two rounds in a row have seen it. Never two rounds at once.
//
//   CheckRounds rounds(now, {});
//   if (rounds.start(now)) run the checks elsewhere;   // due, none running
//   lasting = rounds.finished(now, checks);            // problems seen twice
//   ... wake at rounds.next_round() ...
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "base/steady_time.hpp"
#include "launcher/node_checks.hpp"

namespace tallowmere::launcher {

struct CheckTiming {
  Duration every = std::chrono::minutes(30);
  /// After a problem first shows, the next round comes this soon (or at
  /// `every`, when that is sooner).
  Duration confirm = std::chrono::minutes(2);
  /// A change of network waits this long for the next: a new network comes
  /// with a burst of address changes.
  Duration settle = std::chrono::seconds(15);
};

class CheckRounds {
 public:
  /// The first round is due at `now`.
  CheckRounds(SteadyTime now, CheckTiming timing);

  /// When the next round is due; nothing while one runs.
  std::optional<SteadyTime> next_round() const;
  /// True when a round is due at `now` and none runs: the caller runs one
  /// and reports it to finished().
  bool start(SteadyTime now);
  /// The round that start() began ended with `checks`; returns their
  /// problems that the round before saw too, in the checks' order.
  std::vector<Check> finished(SteadyTime now, const std::vector<Check>& checks);
  /// An address of this PC came or went.
  void network_changed(SteadyTime now);

 private:
  CheckTiming timing_;
  bool running_ = false;
  SteadyTime due_;
  std::optional<SteadyTime> network_due_;
  LastingWarnings lasting_;
};

}  // namespace tallowmere::launcher
