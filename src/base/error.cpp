/*
 * Implements errors as handles to shared, immutable nodes that form a chain through their causes.
 * Copying an Error copies the pointer, so copies count as the same error, while two errors built
 * from equal text do not. The searches start at the error itself and follow cause() until it
 * returns null.
 */
#include "base/error.hpp"

#include <optional>

namespace tallowmere {

struct Error::Node {
  std::string message;
  std::shared_ptr<const void> payload;
  const void* payload_key = nullptr;
  std::optional<Error> cause;
};

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, nullptr, std::nullopt})) {}

Error::Error(std::string message, std::shared_ptr<const void> payload, const void* key)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::move(payload), key, std::nullopt})) {}

Error Error::wrap(std::string message, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), nullptr, nullptr, std::move(cause)}));
}

const std::string& Error::message() const { return node_->message; }

const Error* Error::cause() const { return node_->cause ? &*node_->cause : nullptr; }

bool Error::is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->same_as(target)) return true;
  }
  return false;
}

const void* Error::find_payload(const void* key) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Nodes without a payload have a null key, which never equals the address of a payload_key, so
    // they are passed over.
    if (e->node_->payload_key == key) return e->node_->payload.get();
  }
  return nullptr;
}

}  // namespace tallowmere
