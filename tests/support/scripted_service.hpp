// A loopback HTTP service whose replies the test scripts route by route,
// and which records every request it receives.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.hpp"

namespace httplib {
class Server;
}

namespace tallowmere::testkit {

struct Reply {
  int status = 200;
  std::string body;
};

struct Request {
  std::string method;
  std::string path;  // as sent, "/api/v1/..." included
  std::optional<std::string> authorization;
  std::optional<std::string> content_type;
  std::optional<std::string> user_agent;
  std::string body;
  SteadyTime at;  // by the clock given to the service, if any
};

class ScriptedService {
 public:
  /// Requests are stamped with `clock` when one is given.
  explicit ScriptedService(const Clock* clock = nullptr);
  ~ScriptedService();
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  /// "http://127.0.0.1:PORT".
  std::string address() const;

  /// Each request to METHOD PATH takes the next reply; the last one repeats.
  void script(std::string method, std::string path, std::vector<Reply> replies);
  /// Replies computed per request, on the service's thread.
  void handle(std::string method, std::string path, std::function<Reply(const Request&)> handler);

  std::vector<Request> requests() const;
  std::vector<Request> requests(std::string_view method, std::string_view path) const;

 private:
  Reply dispatch(const Request& request);

  const Clock* clock_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> listening_over_ = false;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::function<Reply(const Request&)>> routes_;
  std::vector<Request> requests_;
};

}  // namespace tallowmere::testkit
