// One check for updates: the manifest and its signature fetched through the
// agent's HTTP client (its proxy settings, its TLS rules), then checked.
#pragma once

#include <string>
#include <string_view>

#include "agent/http_client.hpp"
#include "base/context.hpp"
#include "launcher/update_manifest.hpp"

namespace tallowmere::launcher {

/// Where this build looks for updates and the key their manifest must be
/// signed with; an empty key turns updates off.
struct UpdateSource {
  std::string manifest_url;
  std::string release_key;
};

/// The options of a client that fetches a manifest: a body one byte above
/// the manifest's limit, so that a larger one shows as such.
agent::HttpOptions manifest_http_options();

/// Fetches `source.manifest_url` and the same URL with ".sig" appended,
/// then checks them against the running version. Never downloads anything
/// else; a URL that is not https (or loopback) is not fetched.
UpdateCheck fetch_update(const Context& ctx, const agent::HttpClient& client, const UpdateSource& source,
                         std::string_view running_version);

/// What --check-update prints (one line) and its exit status: 0 a newer
/// version is offered, 1 the running one is the newest, 3 the check failed
/// or the manifest was refused.
struct CheckAnswer {
  std::string line;
  int exit_status = 3;
};
CheckAnswer check_answer(const UpdateCheck& check, std::string_view running_version);

/// The launcher's log line for a check.
std::string check_log_line(const UpdateCheck& check, std::string_view running_version);

}  // namespace tallowmere::launcher
