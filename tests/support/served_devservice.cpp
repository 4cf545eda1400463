/*
 * Serves requests inside the test process: the constructor binds a port, serve() runs the server
 * on a thread, and stop() ends it, joins and checks its result. Log text arrives through a
 * callback that shares a mutex with log().
 */
#include "support/served_devservice.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "devservice/request_log.hpp"

namespace tallowmere::testing {

ServedDevservice::ServedDevservice(devservice::CommandKey key, devservice::Service::UnixNow clock,
                                   devservice::HttpLimits limits, std::string host)
    : log_writer_(
          [this](std::string_view text) {
            std::lock_guard lock(log_mu_);
            log_.append(text);
          },
          devservice::RequestLog::dropped_note),
      service_(std::move(key), std::move(clock)),
      server_(service_, log_writer_, limits) {
  auto port = server_.bind({std::move(host), 0});
  if (port) {
    port_ = *port;
  } else {
    ADD_FAILURE() << "devservice bind: " << port.error().message();
  }
}

ServedDevservice::~ServedDevservice() { stop(); }

std::string ServedDevservice::log() const {
  std::lock_guard lock(log_mu_);
  return log_;
}

void ServedDevservice::serve() {
  serving_ = std::thread([this] { served_ = server_.serve(); });
}

void ServedDevservice::stop() {
  server_.stop();
  // Nothing to join when serve() was never called or stop() has run before, so the destructor may
  // call it again.
  if (!serving_.joinable()) return;
  serving_.join();
  EXPECT_TRUE(served_) << served_.error().message();
}

}  // namespace tallowmere::testing
