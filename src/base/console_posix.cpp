/*
 * Copies argv unchanged into strings and gives Utf8Output an empty State and no work.
 */
#include "base/console.hpp"

namespace tallowmere::console {

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

struct Utf8Output::State {};

Utf8Output::Utf8Output() = default;
Utf8Output::~Utf8Output() = default;

}  // namespace tallowmere::console
