// The clipboard is one for all the processes on Wine's desktop, and ctest
// runs test processes side by side: a test that writes the clipboard and
// reads it back holds this lock meanwhile.
#pragma once

#include <windows.h>

#include "base/handle_windows.hpp"

namespace tallowmere::testkit {

class ClipboardLock {
 public:
  ClipboardLock() : mutex_(::CreateMutexW(nullptr, FALSE, L"Local\\TallowmereTestsClipboard")) {
    // Abandoned by a test that crashed: still ours now.
    if (mutex_) ::WaitForSingleObject(mutex_.get(), INFINITE);
  }
  ~ClipboardLock() {
    if (mutex_) ::ReleaseMutex(mutex_.get());
  }
  ClipboardLock(const ClipboardLock&) = delete;
  ClipboardLock& operator=(const ClipboardLock&) = delete;

 private:
  UniqueHandle mutex_;
};

}  // namespace tallowmere::testkit
