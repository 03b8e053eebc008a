// Handlers and main-loop sources owned by the object they call into.
//
// The one way a signal handler, a timer or an idle callback reaches a C++
// object here: the object holds the SignalConnection or OwnedSource as a
// member, declared after everything the handler touches, and the handler
// gets the object as a plain pointer. The member goes first when the
// object goes, and takes the handler with it, so no handler can ever run
// on an object that is gone, whoever else still holds the instance.
// (A handler whose data it owns itself, freed with its closure, needs
// neither.) Main thread only, like the handlers themselves.
#pragma once

#include <glib-object.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace orvane::base {

// A signal handler connected to an instance: disconnected when the
// connection is destroyed or reset. The instance is watched through a
// weak reference, so the connection may outlive it: once the instance is
// finalized (its handlers went with it) there is nothing left to do.
class SignalConnection {
 public:
  SignalConnection() = default;
  // Connects `callback` to `signal` ("notify::name" and "name::detail"
  // included) of `instance`, with `data` as the handler's data.
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data,
                   GConnectFlags flags = GConnectFlags{})
      : handler_(g_signal_connect_data(instance, signal, callback, data, nullptr, flags)) {
    if (handler_ == 0) return;
    instance_ = std::make_unique<GWeakRef>();
    g_weak_ref_init(instance_.get(), instance);
  }
  ~SignalConnection() { disconnect(); }

  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::move(other.instance_)), handler_(std::exchange(other.handler_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      handler_ = std::exchange(other.handler_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  // The handler is not called again; nothing when it is already gone.
  void disconnect() {
    if (!instance_) return;
    if (gpointer instance = g_weak_ref_get(instance_.get())) {
      if (g_signal_handler_is_connected(instance, handler_)) g_signal_handler_disconnect(instance, handler_);
      g_object_unref(instance);
    }
    g_weak_ref_clear(instance_.get());
    instance_.reset();
    handler_ = 0;
  }

 private:
  std::unique_ptr<GWeakRef> instance_;  // at a fixed address, as GLib keeps it
  gulong handler_ = 0;
};

// A main-loop source (a timer, an idle callback, a Unix signal's source)
// attached to the default main context: removed when the owner is
// destroyed or reset, so its callback never runs after that. The callback
// answers true to be called again, false to end the source; it may reset
// or replace its own owner while it runs.
class OwnedSource {
 public:
  using Callback = std::function<bool()>;

  OwnedSource() = default;
  // Takes over `source` (a new, unattached one) and attaches it.
  OwnedSource(GSource* source, Callback callback) : source_(source) {
    g_source_set_callback(
        source_,
        [](gpointer data) -> gboolean {
          return (*static_cast<Callback*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new Callback(std::move(callback)), [](gpointer data) { delete static_cast<Callback*>(data); });
    g_source_attach(source_, nullptr);
  }
  // A timer that first fires after `wait`.
  static OwnedSource timeout(std::chrono::milliseconds wait, Callback callback, int priority = G_PRIORITY_DEFAULT) {
    GSource* source = g_timeout_source_new(static_cast<guint>(wait.count()));
    g_source_set_priority(source, priority);
    return OwnedSource(source, std::move(callback));
  }
  // Called when the loop has nothing of a higher priority to do.
  static OwnedSource idle(Callback callback, int priority = G_PRIORITY_DEFAULT_IDLE) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    return OwnedSource(source, std::move(callback));
  }
  ~OwnedSource() { reset(); }

  OwnedSource(OwnedSource&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  OwnedSource& operator=(OwnedSource&& other) noexcept {
    if (this != &other) {
      reset();
      source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
  }
  OwnedSource(const OwnedSource&) = delete;
  OwnedSource& operator=(const OwnedSource&) = delete;

  // Whether the callback may still be called: the source neither ended
  // nor was removed.
  bool pending() const { return source_ && !g_source_is_destroyed(source_); }

  // The source is removed; nothing when there is none.
  void reset() {
    // Taken first: the callback may run this again on the same owner.
    if (GSource* source = std::exchange(source_, nullptr)) {
      g_source_destroy(source);
      g_source_unref(source);
    }
  }

 private:
  GSource* source_ = nullptr;
};

}  // namespace orvane::base
