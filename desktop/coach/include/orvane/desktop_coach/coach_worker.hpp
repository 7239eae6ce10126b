// The Coach worker: the thread one desktop Coach session runs on. It reads the
// meeting's history and hands the session to the meeting copilot's
// `copilot_coach::run_session`, which follows the final utterances the live transcript
// appends to the event log (never a microphone), keeps `copilot-status.json` current
// and obeys `copilot.pause` and `copilot.stop`. The worker's side is the surface: the
// engine's outputs become surface changes with `copilot:state` and `copilot:nudge`,
// and the session ends the same way on every path out.
#pragma once

#include <memory>
#include <string>

#include "orvane/config/config.hpp"
#include "orvane/desktop_coach/coach_surface.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_coach::commands {

// The worker's whole life on the calling thread: the history, the session (a pass
// every 200 ms while the stop flag is clear, tested once before the first pass and
// after each), then the end: the guard released and the surface Off.
void run_coach_session(const CoachServices& services, config::Config config, std::string goal,
                       std::shared_ptr<storage::PidGuard> guard);

}  // namespace orvane::desktop_coach::commands
