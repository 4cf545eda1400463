// The devservice served in the test process on a free loopback port, with
// its request log kept for the test.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "base/log_writer.hpp"
#include "devservice/http_server.hpp"
#include "devservice/service.hpp"

namespace tallowmere::testing {

class ServedDevservice {
 public:
  /// Binds `host` (127.0.0.1 unless told) on a free port; a failure fails
  /// the test and leaves port() at 0.
  explicit ServedDevservice(devservice::CommandKey key,
                            devservice::Service::UnixNow clock = tallowmere::unix_now,
                            devservice::HttpLimits limits = {}, std::string host = "127.0.0.1");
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
  std::string log() const;

 private:
  mutable std::mutex log_mu_;
  std::string log_;  // written by the log's own thread
  LogWriter log_writer_;
  devservice::Service service_;
  devservice::HttpServer server_;
  int port_ = 0;
  std::thread serving_;
  Result<> served_;
};

}  // namespace tallowmere::testing
