// Why a live session's end did not hand its artifacts over: they could not be moved
// into `live-sessions`, or the processing step refused the preserved recording.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"

namespace orvane::capture::live_session {

struct LiveSessionError {
  struct Preserve { IoError error; };       // shown as the system's own text
  struct Process { std::string message; };  // the processing step's sentence, as it is
  using Variant = std::variant<Preserve, Process>;

  template <orvane::detail::AlternativeOf<Variant> A>
  LiveSessionError(A alt) : value(std::move(alt)) {}
  std::string text() const {
    if (const auto* preserve = std::get_if<Preserve>(&value)) return preserve->error.text();
    return std::get<Process>(value).message;
  }

  Variant value;
};

}  // namespace orvane::capture::live_session
