/*
 * Maps the service's records to and from JSON. Outgoing bodies are complete objects built with a
 * writer, while replies are read by bind overloads that tie each key to a member. The write_fields
 * overloads produce the keys that bind reads, so a key changed on one side has to change on the
 * other.
 */
#include "agent/protocol.hpp"

#include "base/strings.hpp"

namespace tallowmere::agent {

// Empty members are written too, as empty strings; the body has the same four keys every time.
json::Encoded to_json(const RegisterInput& input) {
  json::Writer out;
  out.begin_object();
  out.key("device_uid");
  out.string(input.DeviceUID);
  out.key("name");
  out.string(input.Name);
  out.key("platform");
  out.string(input.Platform);
  out.key("agent_version");
  out.string(input.AgentVersion);
  out.end_object();
  return json::Encoded{out.take()};
}

void bind(json::Fields& fields, RegisterResult& result) {
  fields.integer("device_id", result.DeviceID);
  fields.string("device_uid", result.DeviceUID);
  fields.string("status", result.Status);
  fields.string("claim_code", result.ClaimCode);
  fields.integer("claim_expires_at", result.ClaimExpiresAt);
  fields.string("agent_token", result.AgentToken);
  fields.string("command_public_key", result.CommandPublicKey);
}

void bind(json::Fields& fields, Command& command) {
  fields.integer("id", command.ID);
  fields.integer("device_id", command.DeviceID);
  fields.string("action", command.Action);
  // Taken as raw text because the arguments have no fixed shape here; write_fields puts the same
  // text back without parsing it.
  fields.raw("args", command.Args);
  fields.string("status", command.Status);
  fields.integer("created_at", command.CreatedAt);
  fields.integer("expires_at", command.ExpiresAt);
  fields.string("signature", command.Signature);
}

void bind(json::Fields& fields, CommandList& list) {
  // Each element goes through the Command overload above, so a list entry and a single command
  // share one set of keys.
  fields.array<Command>("commands", list.commands, [](json::Fields& f, Command& c) { bind(f, c); });
}

void write_fields(json::Writer& out, const RegisterResult& result) {
  out.key("device_id");
  out.integer(result.DeviceID);
  out.key("device_uid");
  out.string(result.DeviceUID);
  out.key("status");
  out.string(result.Status);
  out.key("claim_code");
  out.string(result.ClaimCode);
  out.key("claim_expires_at");
  out.integer(result.ClaimExpiresAt);
  out.key("agent_token");
  out.string(result.AgentToken);
  out.key("command_public_key");
  out.string(result.CommandPublicKey);
}

void write_fields(json::Writer& out, const Command& command) {
  out.key("id");
  out.integer(command.ID);
  out.key("device_id");
  out.integer(command.DeviceID);
  out.key("action");
  out.string(command.Action);
  // An absent Args leaves out the key altogether, which keeps it distinct from arguments that are
  // present but hold a JSON null.
  if (command.Args) {
    out.key("args");
    out.encoded(json::Encoded{*command.Args});
  }
  out.key("status");
  out.string(command.Status);
  out.key("created_at");
  out.integer(command.CreatedAt);
  out.key("expires_at");
  out.integer(command.ExpiresAt);
  out.key("signature");
  out.string(command.Signature);
}

json::Encoded resultReport(std::string_view status, const std::optional<json::Encoded>& result,
                           std::string_view errorText) {
  json::Writer out;
  out.begin_object();
  // The order of these blocks is the key order of the body, so a new key belongs at its sorted
  // place. Status "done" with no result and an empty text gives an object with "status" alone.
  if (!strings::is_blank(errorText)) {
    out.key("error");
    out.string(errorText);
  }
  if (result) {
    out.key("result");
    // The result is JSON already and is inserted as such; writing it with string() would quote it.
    out.encoded(*result);
  }
  out.key("status");
  out.string(status);
  out.end_object();
  return json::Encoded{out.take()};
}

}  // namespace tallowmere::agent
