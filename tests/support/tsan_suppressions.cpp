// Linked into the unit tests of a ThreadSanitizer build, whose loopback test
// server is cpp-httplib. Debian's cpp-httplib is built without
// ThreadSanitizer: the inline check that a function-local static (its set of
// request methods) is set up is invisible, so two server threads reading
// that set look like a race inside the library. Only accesses made in the
// library itself match; our handlers are checked.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
