// COM for the calling thread, for as long as a ComApartment lives, and the
// owner of an interface pointer.
#pragma once

#include <objbase.h>

#include "base/c_handle.hpp"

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

inline void release_interface(IUnknown* object) { object->Release(); }
/// An interface pointer a call handed out, released when done.
template <class T>
using ComPtr = CHandle<T, release_interface>;

}  // namespace tallowmere::launcher
