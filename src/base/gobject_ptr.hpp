// An owned reference to a GObject, for members and heap records where
// g_autoptr cannot go: the reference is dropped when its owner goes.
#pragma once

#include <glib-object.h>

#include <memory>

namespace orvane::base {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// Takes over a reference the caller owns (a "transfer full" result).
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace orvane::base
