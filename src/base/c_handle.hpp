// Owning pointers for handles of C libraries, one line per type:
//
//   using PkeyPtr = CHandle<EVP_PKEY, EVP_PKEY_free>;
//   PkeyPtr key(EVP_PKEY_new_raw_public_key(...));
#pragma once

#include <memory>

namespace tallowmere {

template <class T, auto Free>
struct CFree {
  void operator()(T* handle) const { Free(handle); }
};

template <class T, auto Free>
using CHandle = std::unique_ptr<T, CFree<T, Free>>;

}  // namespace tallowmere
