// Why the desktop application's stop request stopped nothing: each text is the sentence
// the user is shown.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"

namespace orvane::desktop_state::commands {

struct StopError {
  struct NotRecording {};
  // This application believed it was recording, but another process owns the recording.
  struct OwnedElsewhere { std::uint32_t pid = 0; };
  struct Pid { PidError error; };  // the recording could not be observed
  struct Io { IoError error; };    // the stop request could not be written; its own text
  using Variant = std::variant<NotRecording, OwnedElsewhere, Pid, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  StopError(A alt) : value(std::move(alt)) {}
  StopError(PidError error) : value(Pid{std::move(error)}) {}
  StopError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_state::commands
