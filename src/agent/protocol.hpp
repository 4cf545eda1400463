// The records exchanged with the service and their wire forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tallowmere::agent {

/// Body of POST /agents/register.
struct RegisterInput {
  std::string DeviceUID;
  std::string Name;
  std::string Platform;
  std::string AgentVersion;
};

/// Reply of POST /agents/register.
struct RegisterResult {
  std::int64_t DeviceID = 0;
  std::string DeviceUID;
  std::string Status;  // "bound" when the device already belongs to an account
  std::string ClaimCode;
  std::int64_t ClaimExpiresAt = 0;
  std::string AgentToken;
  std::string CommandPublicKey;
};

/// One command from the service.
struct Command {
  std::int64_t ID = 0;
  std::int64_t DeviceID = 0;
  std::string Action;
  std::optional<std::string> Args;  // the exact bytes received; absent when the key was missing
  std::string Status;
  std::int64_t CreatedAt = 0;
  std::int64_t ExpiresAt = 0;
  std::string Signature;

  /// Checks the Ed25519 signature over the canonical bytes with `publicKey`
  /// (standard Base64 of 32 bytes).
  Result<> Verify(std::string_view publicKey) const;
};

/// Reply of GET /agent/commands.
struct CommandList {
  std::vector<Command> commands;
};

/// The canonical bytes that a command's signature covers.
Result<std::string> commandSigningPayload(const Command& command);

json::Encoded to_json(const RegisterInput& input);
void bind(json::Fields& fields, RegisterResult& result);
void bind(json::Fields& fields, Command& command);
void bind(json::Fields& fields, CommandList& list);

/// The service's side of the same records, with the keys bind() reads, for a
/// stand-in service: the fields go into an object the caller has begun, so
/// that it can add its own. A command's Args are written only when present.
void write_fields(json::Writer& out, const RegisterResult& result);
void write_fields(json::Writer& out, const Command& command);

/// Body of POST /agent/commands/{id}/result: keys in byte order, "error" only
/// when the text is not blank, "result" only when given.
json::Encoded resultReport(std::string_view status, const std::optional<json::Encoded>& result,
                           std::string_view errorText);

}  // namespace tallowmere::agent
