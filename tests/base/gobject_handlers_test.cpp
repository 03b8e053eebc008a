// Handlers and sources owned by the object they call into, on real
// GObjects (a GSimpleAction and its "activate" signal) and the real main
// loop.
#include "gobject_handlers.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

// Counts GLib's warnings and criticals of the GObject and GLib domains
// while it lives (a disconnection from the wrong instance, a removed
// source removed again).
class WarningCount {
 public:
  WarningCount() {
    for (const char* domain : kDomains)
      ids_.push_back(g_log_set_handler(
          domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
          [](const gchar*, GLogLevelFlags, const gchar*, gpointer data) { ++*static_cast<int*>(data); }, &count_));
  }
  ~WarningCount() {
    for (std::size_t i = 0; i < ids_.size(); ++i) g_log_remove_handler(kDomains[i], ids_[i]);
  }
  int count() const { return count_; }

 private:
  static constexpr const char* kDomains[] = {"GLib-GObject", "GLib"};
  int count_ = 0;
  std::vector<guint> ids_;
};

void on_activate(GSimpleAction*, GVariant*, gpointer data) { ++*static_cast<int*>(data); }

// Runs the default main context for `span`.
void run_loop_for(std::chrono::milliseconds span) {
  bool over = false;
  g_timeout_add(
      static_cast<guint>(span.count()),
      [](gpointer done) -> gboolean {
        *static_cast<bool*>(done) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
}

TEST(SignalConnection, TheHandlerRunsWhileTheConnectionLivesAndNeverAfter) {
  g_autoptr(GSimpleAction) action = g_simple_action_new("go", nullptr);
  int calls = 0;
  {
    SignalConnection connection(action, "activate", G_CALLBACK(on_activate), &calls);
    g_action_activate(G_ACTION(action), nullptr);
    EXPECT_EQ(calls, 1);
  }
  g_action_activate(G_ACTION(action), nullptr);
  EXPECT_EQ(calls, 1) << "the handler ran after its connection was destroyed";

  // Moved, the handler goes with the connection it was moved to; reset by
  // assignment, the old handler goes at once.
  std::optional<SignalConnection> kept;
  {
    SignalConnection first(action, "activate", G_CALLBACK(on_activate), &calls);
    kept.emplace(std::move(first));
  }
  g_action_activate(G_ACTION(action), nullptr);
  EXPECT_EQ(calls, 2);
  *kept = SignalConnection();
  g_action_activate(G_ACTION(action), nullptr);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(g_signal_handler_find(action, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &calls), 0u);
}

TEST(SignalConnection, OutlivingItsInstanceIsSafe) {
  WarningCount warnings;
  int calls = 0;
  std::vector<SignalConnection> connections;
  {
    GSimpleAction* action = g_simple_action_new("go", nullptr);
    connections.emplace_back(action, "activate", G_CALLBACK(on_activate), &calls);
    // A handler already disconnected by someone else, then the instance
    // finalized under both.
    connections.emplace_back(action, "activate", G_CALLBACK(on_activate), &calls);
    g_signal_handlers_disconnect_by_data(action, &calls);
    g_object_unref(action);
  }
  // The stale connections go without touching what may now be at the
  // finalized instance's place.
  GSimpleAction* next = g_simple_action_new("next", nullptr);
  SignalConnection own(next, "activate", G_CALLBACK(on_activate), &calls);
  connections.clear();
  g_action_activate(G_ACTION(next), nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(warnings.count(), 0);
  own.disconnect();
  own.disconnect();
  g_object_unref(next);
  EXPECT_EQ(warnings.count(), 0);
}

// An object that owns its timer, as a window's record does.
struct Waiter {
  int fired = 0;
  OwnedSource timer;
};

TEST(OwnedSource, ATimerOfADestroyedOwnerNeverFires) {
  WarningCount warnings;
  int fired_after = 0;
  {
    auto waiter = std::make_unique<Waiter>();
    Waiter* w = waiter.get();
    waiter->timer = OwnedSource::timeout(20ms, [w, &fired_after] {
      ++w->fired;
      ++fired_after;
      return false;
    });
    EXPECT_TRUE(waiter->timer.pending());
  }
  run_loop_for(150ms);
  EXPECT_EQ(fired_after, 0) << "the timer of a destroyed owner fired";

  // An idle callback the same.
  {
    OwnedSource idle = OwnedSource::idle([&fired_after] {
      ++fired_after;
      return false;
    });
  }
  run_loop_for(50ms);
  EXPECT_EQ(fired_after, 0);
  EXPECT_EQ(warnings.count(), 0);
}

TEST(OwnedSource, EndsByItselfOrWhenItsOwnerResetsItInsideItsCallback) {
  WarningCount warnings;
  // Ended by answering false: no longer pending, and removing it later is
  // harmless.
  int fired = 0;
  OwnedSource once = OwnedSource::timeout(10ms, [&fired] {
    ++fired;
    return false;
  });
  run_loop_for(100ms);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(once.pending());
  once.reset();

  // Kept by answering true, until the callback replaces its own owner with
  // a new timer, which fires in turn.
  Waiter waiter;
  int repeats = 0;
  waiter.timer = OwnedSource::timeout(10ms, [&waiter, &repeats] {
    if (++repeats < 3) return true;
    waiter.timer = OwnedSource::timeout(10ms, [&waiter] {
      ++waiter.fired;
      waiter.timer.reset();  // its own owner, inside its own callback
      return true;
    });
    return true;
  });
  // Each step takes a turn of the loop, which a busy machine can delay:
  // until the second timer fired, then a while longer, in which nothing
  // fires again.
  for (int i = 0; i < 100 && waiter.fired == 0; ++i) run_loop_for(100ms);
  run_loop_for(100ms);
  EXPECT_EQ(repeats, 3);
  EXPECT_EQ(waiter.fired, 1);
  EXPECT_FALSE(waiter.timer.pending());
  EXPECT_EQ(warnings.count(), 0);
}

}  // namespace
}  // namespace orvane::base
