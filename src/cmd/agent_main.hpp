// The agent program behind the platform's entry point, which hands over the
// command line as UTF-8 arguments.
#pragma once

#include <string>
#include <vector>

namespace tallowmere::agent {

/// Runs the program with `argument_list` (its name first); returns the exit status.
int run_program(const std::vector<std::string>& argument_list);

}  // namespace tallowmere::agent
