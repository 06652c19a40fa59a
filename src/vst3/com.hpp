#pragma once
// The COM-style object model of VST3 in plain C++: an interface pointer is
// the address of a Face, a pointer to a function table followed by the object
// the table serves; HostRef keeps one reference to an object of the host.
#include <travesty/base.h>

#include <utility>

namespace fusko::vst3 {

template <class Owner>
struct Face {
  const void* table;
  Owner* owner;
};

template <class Owner>
Owner& owner_of(void* self) noexcept {
  return *static_cast<Face<Owner>*>(self)->owner;
}

// The interface pointer of a face, as the host's T** sees it.
template <class T, class Owner>
T** as_interface(Face<Owner>& face) noexcept {
  return reinterpret_cast<T**>(&face);
}

// Any interface pointer starts with FUnknown's three functions.
inline v3_funknown* unknown_of(void* obj) noexcept { return *static_cast<v3_funknown**>(obj); }

template <class T>
class HostRef {
public:
  HostRef() = default;
  HostRef(const HostRef&) = delete;
  HostRef& operator=(const HostRef&) = delete;
  ~HostRef() { reset(); }

  // Takes a reference of its own to obj (which may be null).
  void reset(T** obj = nullptr) noexcept {
    if (obj != nullptr) unknown_of(obj)->ref(obj);
    T** old = std::exchange(obj_, obj);
    if (old != nullptr) unknown_of(old)->unref(old);
  }
  // Adopts the reference a query_interface returned.
  void adopt(T** obj) noexcept {
    T** old = std::exchange(obj_, obj);
    if (old != nullptr) unknown_of(old)->unref(old);
  }
  // Lets go without a release: for the end of the process, when the host's
  // object may already be gone.
  void forget() noexcept { obj_ = nullptr; }
  T** get() const noexcept { return obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }

private:
  T** obj_ = nullptr;
};

// obj's interface iid, with a reference of its own, or null.
template <class T>
T** query(void* obj, const v3_tuid iid) noexcept {
  if (obj == nullptr) return nullptr;
  void* out = nullptr;
  if (unknown_of(obj)->query_interface(obj, iid, &out) != V3_OK) return nullptr;
  return static_cast<T**>(out);
}

}  // namespace fusko::vst3
