// The node checks' facts as Windows tells them: read without administrator
// rights, changing nothing, each within a few seconds; what cannot be read
// is an error text that the check turns into "unknown".
#pragma once

#include <vector>

#include "launcher/node_checks.hpp"

namespace tallowmere::launcher {

/// The TCP listeners on the node's ports, IPv4 and IPv6 (GetExtendedTcpTable).
Reading<std::vector<Listener>> node_port_listeners();

/// Every fact the checks judge.
NodeFacts read_node_facts();

}  // namespace tallowmere::launcher
