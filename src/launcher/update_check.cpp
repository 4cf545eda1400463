/*
 * Fetches the manifest, then its signature, and hands both to check_manifest(), whose verdict
 * comes back as an UpdateCheck. A step that fails earlier builds the same struct through failed(),
 * with its reason in the owner's language and in Chinese. check_answer() and check_log_line() word
 * that result through the one check_line(), so the printed line and the log agree on the state.
 * Nothing is kept between calls.
 */
#include "launcher/update_check.hpp"

#include "agent/http_url.hpp"
#include "base/strings.hpp"
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

namespace {

// An Ed25519 signature is 64 bytes, 88 characters in Base64, so a real one stays far below this.
constexpr std::size_t kSignatureFileLimit = 1024;

UpdateCheck failed(OwnerAndLog reason) {
  return {.state = UpdateState::failed, .offer = {}, .reason = std::move(reason.owner), .reason_zh = std::move(reason.log)};
}

/// The body of a 200 reply to GET `url`, or why there is none.
std::expected<std::string, OwnerAndLog> fetch(const Context& ctx, const agent::HttpClient& client,
                                              const std::string& url) {
  auto reply = client.send(ctx, {.method = "GET", .url = url, .headers = {}, .body = std::nullopt});
  if (!reply) {
    return std::unexpected(say_both(Text::update_cannot_fetch, {agent::RedactedURL(url), reply.error().message()}));
  }
  if (reply->status != 200) {
    return std::unexpected(say_both(Text::update_http_status, {agent::RedactedURL(url), std::to_string(reply->status)}));
  }
  return std::move(reply->body);
}

/// The line for a check in `language`: the owner's, or the log's (Chinese).
std::string check_line(Language language, const UpdateCheck& check, std::string_view running_version) {
  switch (check.state) {
    case UpdateState::offered:
      return say_in(language, Text::update_available, {check.offer.version, running_version});
    case UpdateState::current:
      return say_in(language, Text::update_current, {running_version});
    case UpdateState::refused:
      return say_in(language, Text::update_refused,
                    {language == Language::chinese ? check.reason_zh : check.reason});
    case UpdateState::failed:
      break;
  }
  return say_in(language, Text::update_check_failed, {language == Language::chinese ? check.reason_zh : check.reason});
}

}  // namespace

agent::HttpOptions manifest_http_options() {
  agent::HttpOptions options;
  options.body_limit = kManifestLimit + 1;
  return options;
}

UpdateCheck fetch_update(const Context& ctx, const agent::HttpClient& client, const UpdateSource& source,
                         std::string_view running_version) {
  // Tested before any request: with updates turned off no server is contacted, and the check still
  // ends as `failed`, exit status 3.
  if (strings::is_blank(source.release_key)) {
    return failed(say_both(Text::update_turned_off));
  }
  if (!acceptable_update_url(source.manifest_url)) {
    return failed(say_both(Text::update_url_not_https, {agent::RedactedURL(source.manifest_url)}));
  }
  auto manifest = fetch(ctx, client, source.manifest_url);
  if (!manifest) return failed(manifest.error());
  auto signature = fetch(ctx, client, source.manifest_url + ".sig");
  if (!signature) {
    // A manifest without its signature is refused, not merely unfetched.
    UpdateCheck check = failed({say(Text::update_not_signed_because, {signature.error().owner}),
                                say_in(Language::chinese, Text::update_not_signed_because, {signature.error().log})});
    // Only the state changes: the line becomes that of a refusal, while check_answer() gives 3 for
    // both.
    check.state = UpdateState::refused;
    return check;
  }
  // Emptied, it counts as no signature in check_manifest(), which then refuses the manifest
  // without decoding the oversized text.
  if (signature->size() > kSignatureFileLimit) signature->clear();
  return check_manifest(*manifest, *signature, source.release_key, running_version);
}

CheckAnswer check_answer(const UpdateCheck& check, std::string_view running_version) {
  const int status = check.state == UpdateState::offered ? 0 : check.state == UpdateState::current ? 1 : 3;
  // The newline is part of the answer, as in those of refuse() and update(); the log line goes
  // without.
  return {check_line(current_language(), check, running_version) + "\n", status};
}

std::string check_log_line(const UpdateCheck& check, std::string_view running_version) {
  return check_line(Language::chinese, check, running_version);
}

}  // namespace tallowmere::launcher
