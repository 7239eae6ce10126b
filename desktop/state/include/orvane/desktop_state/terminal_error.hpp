// Why the embedded terminal could not start a session or do what a page asked of one:
// each text is the sentence the page shows.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"

namespace orvane::desktop_state::pty {

struct TerminalError {
  struct SessionRunning {};  // one session at a time
  struct PtyNotOpened { IoError error; };
  struct NotSpawned { std::string program; IoError error; };
  struct NoWriter { IoError error; };
  struct NoReader { std::string reason; };  // the thread library's
  struct SessionNotFound {};
  struct WriteFailed { IoError error; };
  struct ResizeFailed { IoError error; };
  using Variant = std::variant<SessionRunning, PtyNotOpened, NotSpawned, NoWriter, NoReader, SessionNotFound,
                               WriteFailed, ResizeFailed>;

  template <orvane::detail::AlternativeOf<Variant> A>
  TerminalError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_state::pty
