/*
 * Passes main's converted arguments to run_program and returns its exit status.
 */
#include "base/console.hpp"
#include "cmd/agent_main.hpp"

int main(int argc, char** argv) { return tallowmere::agent::run_program(tallowmere::console::arguments(argc, argv)); }
