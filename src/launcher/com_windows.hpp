// COM for the calling thread, for as long as a ComApartment lives.
#pragma once

#include <objbase.h>

namespace tallowmere::launcher {

enum class Apartment {
  single_threaded,  // a thread with windows: the shell's extensions (reached by ShellExecuteW) expect one
  multithreaded,    // a worker that only calls COM servers
};

class ComApartment {
 public:
  explicit ComApartment(Apartment apartment)
      : result_(::CoInitializeEx(nullptr, apartment == Apartment::single_threaded
                                              ? COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE
                                              : COINIT_MULTITHREADED)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  // Every successful CoInitializeEx, S_FALSE too, takes one CoUninitialize.
  ~ComApartment() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace tallowmere::launcher
