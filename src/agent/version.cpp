#include "agent/version.hpp"
