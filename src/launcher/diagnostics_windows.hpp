// The diagnostics report on Windows: gathers versions, Docker and WSL
// outputs and the node ports' listeners, and writes diagnostics_report().
#pragma once

#include <string>

#include "base/error.hpp"

namespace tallowmere::launcher {

struct DiagnosticsRequest {
  std::string file;   // where to write; empty for a new file on the Desktop
  std::string agent;  // tallowmere-agent.exe, asked for its version
  std::string log_dir;
  std::string config;      // agent.json
  std::string state;       // what --status says
  std::string claim_code;  // masked in the report; may be empty
};

/// Writes the report; returns the path of the file written.
Result<std::string> write_diagnostics(const DiagnosticsRequest& request);

}  // namespace tallowmere::launcher
