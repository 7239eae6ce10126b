// The texts of the recording commands' errors.
#include "orvane/desktop_recording/recording_error.hpp"

#include <cstring>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::desktop_recording::commands {

std::string RecordingError::text() const {
  struct Visitor {
    std::string operator()(const Refused& e) const { return e.sentence; }
    std::string operator()(const NoSessionService&) const { return "The recording session service is not set."; }
    std::string operator()(const WorkerNotStarted&) const { return "failed to spawn thread"; }
    std::string operator()(const KeyLetGo&) const {
      return "the quick-thought key was let go before its hold began recording";
    }
    std::string operator()(const LiveNotStarted&) const {
      return "Could not start the live transcript session: no thread could be created.";
    }
    std::string operator()(const NoLiveSession&) const { return "No live transcript session active"; }
    std::string operator()(const StopSentinel& e) const {
      return fmt::format("failed to write stop sentinel: {}", e.error.text());
    }
    std::string operator()(const MissingFilename& e) const {
      return fmt::format("missing filename for {}", e.path.string());
    }
    std::string operator()(const NotMoved& e) const { return std::strerror(e.error); }
    std::string operator()(const SettingsUnreadable& e) const {
      return fmt::format("Failed to save config: {}", e.error.message());
    }
    std::string operator()(const SettingsNotSaved& e) const {
      return fmt::format("Failed to save config: {}", e.error.text());
    }
    std::string operator()(const LinkNotOpened& e) const { return e.reason; }
    std::string operator()(const Io& e) const { return e.error.text(); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace orvane::desktop_recording::commands
