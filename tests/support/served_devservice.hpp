// The devservice served in the test process on a free loopback port, with
// its request log kept for the test.
#pragma once

#include <sstream>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "devservice/http_server.hpp"
#include "devservice/service.hpp"

namespace tallowmere::testing {

class ServedDevservice {
 public:
  /// Binds 127.0.0.1 on a free port; a failure fails the test and leaves
  /// port() at 0.
  explicit ServedDevservice(devservice::CommandKey key,
                            devservice::Service::Clock clock = tallowmere::unix_now,
                            devservice::HttpLimits limits = {});
  /// stop()
  ~ServedDevservice();
  ServedDevservice(const ServedDevservice&) = delete;
  ServedDevservice& operator=(const ServedDevservice&) = delete;

  int port() const { return port_; }
  /// Answers requests on a thread of its own until stop(); until then
  /// connections wait in the listen backlog.
  void serve();
  /// Ends the serving, which must have gone without error (checked).
  void stop();
  /// The request log, whole once stop() has returned.
  std::string log() const { return log_.str(); }

 private:
  std::ostringstream log_;  // written by the server's threads
  devservice::Service service_;
  devservice::HttpServer server_;
  int port_ = 0;
  std::thread serving_;
  Result<> served_;
};

}  // namespace tallowmere::testing
