// OpenSSL's reason for a failure, turned into an error of ours once.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace tallowmere::ossl {

/// "WHAT: REASON" with OpenSSL's text for the earliest failure on this
/// thread's error queue, or "WHAT failed" when nothing is queued. Clears the
/// queue, so a later failure does not report this one's reason.
Error error(std::string_view what);

}  // namespace tallowmere::ossl
