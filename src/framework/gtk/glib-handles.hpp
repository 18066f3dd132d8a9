#pragma once
// Owning handles for GLib, GIO and GObject values, so that no early return leaks one and no
// release is written by hand: unique ones for a value with one owner, counted ones (copies take a
// reference of their own) for a value that several callbacks hold.
#include <gio/gio.h>

#include <memory>
#include <utility>

namespace quorvan::framework::gtk {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
// A sunk (non-floating) reference.
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

inline VariantPtr take_variant(GVariant* v) { return VariantPtr(v == nullptr ? nullptr : g_variant_ref_sink(v)); }

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Takes over a reference the caller owns (a new object, or a *_new / transfer-full result).
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// A GError out-parameter that frees what it receives: `call(..., error.out())`.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const char* message() const { return error_ != nullptr ? error_->message : ""; }
  const GError* get() const { return error_; }

 private:
  GError* error_ = nullptr;
};

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
// Text that GLib hands over (transfer full) and g_free releases.
using GCharPtr = std::unique_ptr<char, GFree>;

// A counted reference: copying takes another reference, the last one to go releases it. `Traits`
// names the type's ref and unref.
template <class T, class Traits>
class CountedRef {
 public:
  CountedRef() = default;
  // Takes over a reference the caller owns.
  static CountedRef adopt(T* p) {
    CountedRef r;
    r.p_ = p;
    return r;
  }
  // Takes a reference of its own to a value someone else owns.
  static CountedRef share(T* p) { return adopt(p != nullptr ? Traits::ref(p) : nullptr); }

  CountedRef(const CountedRef& other) : p_(other.p_ != nullptr ? Traits::ref(other.p_) : nullptr) {}
  CountedRef(CountedRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  CountedRef& operator=(CountedRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~CountedRef() {
    if (p_ != nullptr) Traits::unref(p_);
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T>
struct ObjectRefTraits {
  static T* ref(T* p) { return static_cast<T*>(g_object_ref(p)); }
  static void unref(T* p) { g_object_unref(p); }
};
template <class T>
using ObjectRef = CountedRef<T, ObjectRefTraits<T>>;

}  // namespace quorvan::framework::gtk
