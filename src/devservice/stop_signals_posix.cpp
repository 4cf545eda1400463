/*
 * Both sides use one set, SIGINT and SIGTERM: blocked, a signal stays pending until sigwait takes
 * it, and wake() ends the wait by sending this process a SIGTERM.
 */
#include "devservice/stop_signals.hpp"

#include <csignal>

#include <pthread.h>
#include <unistd.h>

namespace tallowmere::devservice {
namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopSignals::wait() {
  sigset_t set = stop_set();
  int signal = 0;
  sigwait(&set, &signal);
}

void StopSignals::wake() { ::kill(::getpid(), SIGTERM); }

}  // namespace tallowmere::devservice
