/*
 * Runs the devservice inside the test process: the constructor binds the port, serve() answers on
 * a thread, and stop() ends and joins it. Bind and serving errors become test failures.
 */
#include "support/served_devservice.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tallowmere::testing {

ServedDevservice::ServedDevservice(devservice::CommandKey key, devservice::Service::Clock clock,
                                   devservice::HttpLimits limits)
    : service_(std::move(key), std::move(clock)), server_(service_, log_, limits) {
  auto port = server_.bind({"127.0.0.1", 0});
  if (port) {
    port_ = *port;
  } else {
    ADD_FAILURE() << "devservice bind: " << port.error().message();
  }
}

ServedDevservice::~ServedDevservice() { stop(); }

void ServedDevservice::serve() {
  serving_ = std::thread([this] { served_ = server_.serve(); });
}

void ServedDevservice::stop() {
  server_.stop();
  // The destructor calls stop() again; after a join there is no thread left, and the result is not
  // checked twice.
  if (!serving_.joinable()) return;
  serving_.join();
  // The thread writes served_, so it is read after the join.
  EXPECT_TRUE(served_) << served_.error().message();
}

}  // namespace tallowmere::testing
