#include <cstdlib>

#include "base/handle_windows.hpp"
#include "support/scratch.hpp"

namespace tallowmere::testing {

namespace {

// In UTF-16, for both the C runtime's copy of the environment and the
// system's (which child processes inherit); an empty value is no value.
void set_variable(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wide_name = to_wide(name);
  const std::wstring wide_value = value ? to_wide(*value) : std::wstring();
  ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
  ::SetEnvironmentVariableW(wide_name.c_str(), value && !value->empty() ? wide_value.c_str() : nullptr);
}

}  // namespace

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const wchar_t* old = ::_wgetenv(to_wide(name_).c_str())) saved_ = to_utf8(old);
  set_variable(name_, value);
}

EnvGuard::~EnvGuard() { set_variable(name_, saved_); }

}  // namespace tallowmere::testing
