// Linked into every program of a sanitizer build: a finding aborts the
// program, so that a test which runs it (with an environment of its own,
// without ASAN_OPTIONS) sees a killed program, never an ordinary exit status.
extern "C" const char* __asan_default_options() { return "abort_on_error=1:detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }
extern "C" const char* __tsan_default_options() { return "halt_on_error=1:abort_on_error=1:second_deadlock_stack=1"; }
