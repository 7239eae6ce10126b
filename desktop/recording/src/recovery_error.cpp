// The texts of the Recovery Center's errors and of the watch-root ownership check's.
#include "orvane/desktop_recording/recovery_error.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::desktop_recording::commands {

std::string WatchRootError::text() const {
  struct Visitor {
    std::string operator()(const RootUnlisted& e) const {
      return fmt::format("could not verify configured watch-root ownership at {}: {}", e.root.string(), e.error.text());
    }
    std::string operator()(const EntryUnchecked& e) const {
      return fmt::format("could not verify an entry in configured watch root {}: {}", e.root.string(), e.error.text());
    }
    std::string operator()(const NotIndependent& e) const {
      return fmt::format("could not prove {} is independent of watch-root file {}: {}", e.path.string(),
                         e.other.string(), e.error.text());
    }
  };
  return std::visit(Visitor{}, value);
}

std::string RecoveryError::text() const {
  struct Visitor {
    std::string operator()(const Busy&) const { return "Finish the current recording before retrying recovery items."; }
    std::string operator()(const NotFound& e) const { return fmt::format("Recovery item not found: {}", e.path); }
    std::string operator()(const Refused& e) const { return e.sentence; }
    std::string operator()(const AlreadyQueued&) const {
      return "This recovery item is already queued for processing.";
    }
    std::string operator()(const UnsupportedType& e) const {
      return fmt::format("Unsupported recovery type: {}", e.type);
    }
    std::string operator()(const RetryNotStarted& e) const {
      return fmt::format("Recovery retry failed: {}", e.reason);
    }
    std::string operator()(const FolderUnreadable& e) const {
      return fmt::format("Recovery inventory could not read {} at {}: {}", e.label, e.folder.string(), e.error.text());
    }
    std::string operator()(const FolderNotListed& e) const {
      return fmt::format("Recovery inventory could not enumerate {} at {}: {}", e.label, e.folder.string(),
                         e.error.text());
    }
    std::string operator()(const NotInspected& e) const {
      return fmt::format("Recovery inventory could not inspect {}: {}", e.path.string(), e.error.text());
    }
    std::string operator()(const OwnershipUnproven& e) const {
      return fmt::format("Recovery inventory could not prove watch-root ownership for {}: {}", e.path.string(),
                         e.error.text());
    }
    std::string operator()(const JobNotFound& e) const { return fmt::format("Processing job not found: {}", e.id); }
    std::string operator()(const NothingWaiting&) const {
      return "That recording is no longer waiting to be recovered.";
    }
    std::string operator()(const NotQueued& e) const {
      return fmt::format("Your audio is safe, but processing could not start: {}", e.error.text());
    }
    std::string operator()(const NoProcessingService&) const { return "the processing service is not set"; }
    std::string operator()(const Processing& e) const { return e.error.text(); }
    std::string operator()(const Io& e) const { return e.error.text(); }
  };
  return std::visit(Visitor{}, value);
}

bool RecoveryError::out_of_space() const {
  return std::visit(
      [](const auto& e) {
        if constexpr (requires { e.error.out_of_space(); }) return e.error.out_of_space();
        else return false;
      },
      value);
}

std::optional<UserError> RecoveryError::user_error() const {
  if (!out_of_space()) return std::nullopt;
  return UserError::make("recording.disk_full", std::nullopt, text());
}

}  // namespace orvane::desktop_recording::commands
