// wmain (linked with -municode): the C runtime splits the UTF-16 command
// line by the Windows rules; main's argv would have been through the ANSI
// code page.
#include "base/console_windows.hpp"
#include "cmd/agent_main.hpp"

int wmain(int argc, wchar_t** argv) { return tallowmere::agent::run_program(tallowmere::console::arguments(argc, argv)); }
