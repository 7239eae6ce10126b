// The one answer every capture start asks: which activity of `base::captures` runs now
// that the one starting may not run beside. Each is known by its pid file's holder, a
// sensitive meeting by the note layer, which hands its answer in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "orvane/base/captures.hpp"

namespace orvane::storage::captures {

using base::captures::Capture;

struct Running {
  Capture capture = Capture::Recording;
  // The pid its holder wrote (0 for a sensitive meeting, which a command may have left).
  std::uint32_t pid = 0;
  // A sensitive meeting's title; empty for the others.
  std::string title;

  std::string_view name() const { return base::captures::activity(capture).name; }
  // The file it holds, by which each refusal tells what runs.
  std::string_view pid_file() const { return base::captures::activity(capture).pid_file; }
};

// The title of the sensitive meeting that runs, if one does.
using SensitiveMeeting = std::function<std::optional<std::string>()>;

// The first activity, in the table's order, that runs now and that `starting` may not
// run beside. Activities that share `starting`'s pid file are left to its claim, so a
// start may ask both before its claim and after it: asked after, it cannot miss a start
// that asked before its own claim. A holder in this process counts too.
std::optional<Running> running_beside(Capture starting, const SensitiveMeeting& sensitive);

}  // namespace orvane::storage::captures
