// The rule that settles the engines' waiting at a program's start (engine_wait.cpp).
#pragma once

namespace orvane::whisper_guard::engine_wait {

// Whether OpenMP may keep its own short spin before it sleeps: only when the processors
// this process may use (`allowed`) would stay idle with its decoding threads (as many as
// them, at most 8) added to what runs now. `running` counts this process; `load1` is
// the minute's load average, so a machine whose load only paused stays passive.
bool may_spin(double load1, long running, long allowed);

}  // namespace orvane::whisper_guard::engine_wait
