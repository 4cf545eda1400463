// Owners of C handles, one line per type beside the type's own header.
//
// A handle that is a pointer, with null for "none":
//
//   using PkeyPtr = CHandle<EVP_PKEY, EVP_PKEY_free>;
//   PkeyPtr key(EVP_PKEY_new_raw_public_key(...));
//
// Any other handle (a descriptor, a socket, a Windows HANDLE whose "none"
// may be INVALID_HANDLE_VALUE) through a trait that names its type, its
// "none" and its release, as FdTraits in fd_posix.hpp does:
//
//   using UniqueFd = UniqueResource<FdTraits>;
//   UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
#pragma once

#include <memory>
#include <utility>

namespace tallowmere {

template <class T, auto Free>
struct CFree {
  void operator()(T* handle) const { Free(handle); }
};

template <class T, auto Free>
using CHandle = std::unique_ptr<T, CFree<T, Free>>;

/// Releases its handle when destroyed; move-only. `Traits` gives `type`,
/// `invalid()` (what an empty owner holds), `valid(h)` and `close(h)`.
template <class Traits>
class UniqueResource {
 public:
  using type = typename Traits::type;

  UniqueResource() = default;
  explicit UniqueResource(type handle) : handle_(handle) {}
  UniqueResource(UniqueResource&& other) noexcept : handle_(std::exchange(other.handle_, Traits::invalid())) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, Traits::invalid()));
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  type get() const { return handle_; }
  explicit operator bool() const { return Traits::valid(handle_); }
  void reset(type handle = Traits::invalid()) {
    if (Traits::valid(handle_)) Traits::close(handle_);
    handle_ = handle;
  }
  /// Gives up ownership: the handle is the caller's to release.
  type release() { return std::exchange(handle_, Traits::invalid()); }
  /// Releases now and gives the release's own result: a delayed write error
  /// can show up in a descriptor's close.
  auto close() { return Traits::close(std::exchange(handle_, Traits::invalid())); }

 private:
  type handle_ = Traits::invalid();
};

}  // namespace tallowmere
