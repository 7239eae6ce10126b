// Why desktop context did not start, or why the selection was not read.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::graph::desktop_context {

struct DesktopContextError {
  struct Disabled {};
  struct SpawnFailed { std::string reason; };  // the thread's own failure
  struct SelectionUnavailable {};               // no read was handed in
  struct Selection { std::string message; };    // the read's refusal or the guard's summary, as it is
  using Variant = std::variant<Disabled, SpawnFailed, SelectionUnavailable, Selection>;

  template <orvane::detail::AlternativeOf<Variant> A>
  DesktopContextError(A alt) : value(std::move(alt)) {}
  // "desktop context disabled in config", "failed to spawn desktop-context collector: {}",
  // "selected text is not available on this platform", or the carried sentence.
  std::string text() const;

  Variant value;
};

}  // namespace orvane::graph::desktop_context
