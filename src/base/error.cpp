#include "base/error.hpp"

#include <optional>

namespace tallowmere {

struct Error::Node {
  std::string message;
  std::optional<ApiErrorInfo> api;
  std::optional<Error> cause;
};

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::nullopt, std::nullopt})) {}

Error Error::wrap(std::string message, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::nullopt, std::move(cause)}));
}

Error Error::api(ApiErrorInfo info) {
  std::string text = info.code.empty() ? info.message : info.message + " (" + info.code + ")";
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(info), std::nullopt}));
}

const Error& Error::unauthorized() {
  static const Error value("agent unauthorized");
  return value;
}

const std::string& Error::message() const { return node_->message; }

const Error* Error::cause() const { return node_->cause ? &*node_->cause : nullptr; }

bool Error::is_unauthorized() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->same_as(unauthorized())) return true;
  }
  return false;
}

const ApiErrorInfo* Error::api_error() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_->api) return &*e->node_->api;
  }
  return nullptr;
}

}  // namespace tallowmere
