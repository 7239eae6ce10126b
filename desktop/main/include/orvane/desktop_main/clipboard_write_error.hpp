// Why text did not reach the clipboard: the copy tool's failure where there is no
// board, or the board's refusal. The text is the sentence for the diagnostic and the
// page.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/dictation_session/outputs.hpp"

namespace orvane::desktop_main::text_insertion {

struct ClipboardWriteError {
  struct Tool { dictation_session::ClipboardError error; };
  struct Refused { std::string refusal; };  // the board's own words
  using Variant = std::variant<Tool, Refused>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ClipboardWriteError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_main::text_insertion
