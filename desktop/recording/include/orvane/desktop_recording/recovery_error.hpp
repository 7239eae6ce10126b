// Why the Recovery Center's inventory or one of its commands failed: a folder or file
// of the inventory not read, a retry refused or not started, a job not queued. Each
// text is the sentence the Recovery Center shows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/error.hpp"
#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/desktop_recording/watch_root_error.hpp"

namespace orvane::desktop_recording::commands {

struct RecoveryError {
  struct Busy {};  // a recording or processing runs
  struct NotFound { std::string path; };  // as the page named it
  // Why the item may not be claimed or decoded here: a finished sentence.
  struct Refused { std::string sentence; };
  struct AlreadyQueued {};
  struct UnsupportedType { std::string type; };
  struct RetryNotStarted { std::string reason; };  // the thread library's
  // `label` names the folder for the user ("failed captures", "watch failed folder").
  struct FolderUnreadable { std::string label; std::filesystem::path folder; IoError error; };
  struct FolderNotListed { std::string label; std::filesystem::path folder; IoError error; };
  struct NotInspected { std::filesystem::path path; IoError error; };
  struct OwnershipUnproven { std::filesystem::path path; WatchRootError error; };
  struct JobNotFound { std::string id; };
  struct NothingWaiting {};  // no abandoned capture waits any more
  struct NotQueued { IoError error; };  // the abandoned capture's job
  struct NoProcessingService {};
  struct Processing { OrvaneError error; };  // the one-call pipeline's
  struct Io { IoError error; };
  using Variant = std::variant<Busy, NotFound, Refused, AlreadyQueued, UnsupportedType, RetryNotStarted,
                               FolderUnreadable, FolderNotListed, NotInspected, OwnershipUnproven, JobNotFound,
                               NothingWaiting, NotQueued, NoProcessingService, Processing, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  RecoveryError(A alt) : value(std::move(alt)) {}
  RecoveryError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;
  // A write it needed found the disk full or the quota used up.
  bool out_of_space() const;
  // The catalogue's error it is, the text behind it: the disk full ("recording.disk_full").
  std::optional<UserError> user_error() const;

  Variant value;
};

}  // namespace orvane::desktop_recording::commands
