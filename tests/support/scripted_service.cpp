/*
 * Answers HTTP requests on a loopback port from a route table keyed by method and path. Each
 * request is copied into a plain record, logged and only then matched, so a test also sees those
 * that had no route. One mutex guards both the routes and the log, which lets a test add routes
 * and read requests while the service runs.
 */
#include "support/scripted_service.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace tallowmere::testkit {

ScriptedService::ScriptedService(const Clock* clock) : clock_(clock), server_(std::make_unique<httplib::Server>()) {
  // Short keep-alive so that stopping does not wait on idle connections.
  server_->set_keep_alive_timeout(1);
  // Replies go out in two writes; without this each one waits for a delayed ACK.
  server_->set_tcp_nodelay(true);
  const auto serve = [this](const httplib::Request& in, httplib::Response& out) {
    Request request;
    request.method = in.method;
    request.path = in.path;
    // An absent header stays nullopt, which keeps it apart from one sent empty.
    if (in.has_header("Authorization")) request.authorization = in.get_header_value("Authorization");
    if (in.has_header("Content-Type")) request.content_type = in.get_header_value("Content-Type");
    if (in.has_header("User-Agent")) request.user_agent = in.get_header_value("User-Agent");
    request.body = in.body;
    request.at = clock_ != nullptr ? clock_->now() : SteadyTime();
    const Reply reply = dispatch(request);
    out.status = reply.status;
    out.set_content(reply.body, "application/json");
  };
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  // Bound here and not on the thread, so that the port is known, and a failure can throw, before
  // the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    // Set however the loop ended; without it the destructor would wait forever for a server that
    // stopped running by itself.
    listening_over_ = true;
  });
}

ScriptedService::~ScriptedService() {
  // stop() only takes effect once the accept loop runs.
  while (!server_->is_running() && !listening_over_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
  thread_.join();
}

std::string ScriptedService::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ScriptedService::script(std::string method, std::string path, std::vector<Reply> replies) {
  // dispatch() copies the handler for each request, so the queue and position are held by shared
  // pointers. A position stored in the handler itself would start at 0 in each copy.
  auto queue = std::make_shared<std::vector<Reply>>(std::move(replies));
  auto next = std::make_shared<std::size_t>(0);
  handle(std::move(method), std::move(path), [queue, next](const Request&) {
    if (queue->empty()) return Reply{200, ""};
    // The position keeps counting but is capped at the last reply: with two replies the requests
    // take 0, 1, 1, 1.
    const Reply reply = (*queue)[std::min(*next, queue->size() - 1)];
    ++*next;
    return reply;
  });
}

void ScriptedService::handle(std::string method, std::string path, std::function<Reply(const Request&)> handler) {
  std::lock_guard lock(mu_);
  // A second handler for the same method and path replaces the first.
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

Reply ScriptedService::dispatch(const Request& request) {
  // The handler is copied under the lock and called after it is released, so it may itself call
  // handle() or requests() without deadlock.
  std::function<Reply(const Request&)> handler;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    if (auto found = routes_.find({request.method, request.path}); found != routes_.end()) handler = found->second;
  }
  if (!handler) return Reply{404, R"({"code":"not_scripted","error":"no reply scripted"})"};
  return handler(request);
}

std::vector<Request> ScriptedService::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<Request> ScriptedService::requests(std::string_view method, std::string_view path) const {
  std::vector<Request> out;
  std::lock_guard lock(mu_);
  for (const auto& r : requests_) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

}  // namespace tallowmere::testkit
