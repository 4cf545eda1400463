#include "launcher/check_rounds.hpp"

#include <algorithm>
#include <string>

namespace tallowmere::launcher {

CheckRounds::CheckRounds(SteadyTime now, CheckTiming timing) : timing_(timing), due_(now) {}

std::optional<SteadyTime> CheckRounds::next_round() const {
  if (running_) return std::nullopt;
  return network_due_ ? std::min(due_, *network_due_) : due_;
}

bool CheckRounds::start(SteadyTime now) {
  const auto next = next_round();
  if (!next || now < *next) return false;
  running_ = true;
  // This round sees the network as it is now; a change during it asks again.
  network_due_.reset();
  return true;
}

std::vector<Check> CheckRounds::finished(SteadyTime now, const std::vector<Check>& checks) {
  running_ = false;
  std::vector<std::string> problems;
  for (const Check& check : checks) {
    if (check.verdict == Verdict::problem) problems.push_back(check.id);
  }
  const std::vector<std::string> lasting = lasting_.update(problems);
  const bool unconfirmed = lasting.size() < problems.size();
  due_ = add_saturated(now, unconfirmed ? std::min(timing_.confirm, timing_.every) : timing_.every);
  std::vector<Check> out;
  for (const Check& check : checks) {
    if (std::ranges::find(lasting, check.id) != lasting.end()) out.push_back(check);
  }
  return out;
}

void CheckRounds::network_changed(SteadyTime now) { network_due_ = add_saturated(now, timing_.settle); }

}  // namespace tallowmere::launcher
