// The diagnostic log's lines kept in the step log: an spdlog sink that appends each
// message as one JSON object ({"level", "message", "target", "ts"}) to
// <data dir>/logs/orvane.log, so what is not shown on standard error is still there to
// read (`pellum logs`).
#pragma once

#include <memory>

namespace spdlog::sinks {
class sink;
}

namespace orvane::base::logging {

// Safe from any thread; a message logged while one is being appended on the same
// thread (a failure inside the append) is dropped rather than looping. A failed append
// is lost silently: there is nowhere left to report it.
std::shared_ptr<spdlog::sinks::sink> step_log_sink();

}  // namespace orvane::base::logging
