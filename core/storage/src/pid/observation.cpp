// The recording observation: one token per recording owner seen live in
// `recording.pid`, so that a stop this process accepted is tied to that recording and
// never counts for the next one.
#include <limits>
#include <mutex>

#include "orvane/base/data_files.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/pid.hpp"
#include "pid/internal.hpp"

namespace orvane::storage::pid {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

struct ObservationState {
  std::optional<std::uint64_t> observed;
  std::optional<std::uint64_t> accepted;
  std::optional<fs::path> data_dir;
  std::optional<Holder> owner;
  std::uint64_t token_counter = 0;
  std::uint64_t epoch = 0;
  bool exhausted = false;
  // Set when a critical section failed half-way: the state can no longer be trusted.
  bool broken = false;

  void reset() {
    owner.reset();
    observed.reset();
    accepted.reset();
  }
};

std::mutex state_lock;
ObservationState state;

// Runs `step` under the lock; a step that throws (allocation) leaves the state broken
// for good rather than half-updated.
template <class Step>
auto locked(Step step) {
  std::lock_guard lock(state_lock);
  try {
    return step(state);
  } catch (...) {
    state.broken = true;
    throw;
  }
}

// Binds the state to `dir`; false (after a reset) when it belonged elsewhere.
bool bind(ObservationState& s, const fs::path& dir) {
  if (s.data_dir && base::util::same_path(*s.data_dir, dir)) return true;
  s.reset();
  s.data_dir = dir;
  return false;
}

// The holder of `recording.pid` in `dir`. A file nobody holds goes, and the recording's
// metadata with it, unless a claim took it over since it was looked at.
std::expected<std::optional<Holder>, PidError> read_owner(const fs::path& dir) {
  auto found = detail::look(dir / base::data_files::recording_pid);
  if (!found) return std::unexpected(PidError(found.error()));
  if (found->cleaned) (void)detail::remove_if_present(dir / base::data_files::recording_metadata);
  return found->holder;
}

}  // namespace

std::expected<RecordingObservation, PidError> check_recording_observed() {
  const fs::path dir = base::data_dir();
  struct Start {
    bool failed = false;
    std::uint64_t epoch = 0;
  };
  const Start start = locked([&](ObservationState& s) {
    if (s.broken) return Start{true, 0};
    bind(s, dir);
    if (s.exhausted) return Start{true, 0};
    if (s.epoch == max_u64) {
      s.exhausted = true;
      s.reset();
      return Start{true, 0};
    }
    return Start{false, ++s.epoch};
  });

  auto owner = read_owner(dir);

  return locked([&](ObservationState& s) -> std::expected<RecordingObservation, PidError> {
    if (s.broken || start.failed || !owner || s.exhausted || s.epoch != start.epoch) {
      // Raced with another observation or an invalidation: this one names no recording.
      if (!s.broken) s.reset();
      if (!owner) return std::unexpected(owner.error());
      return RecordingObservation{std::nullopt, *owner};
    }
    if (!*owner) {
      s.owner.reset();
      return RecordingObservation{s.observed, std::nullopt};
    }
    // The same claim of the same file (seen, perhaps, before it wrote its pid): the pid
    // alone would not tell a new recording in another pid namespace from this one.
    if (s.owner && s.observed && s.owner->file.same_file((*owner)->file) &&
        (s.owner->pid == 0 || s.owner->file == (*owner)->file)) {
      s.owner = *owner;
      return RecordingObservation{s.observed, *owner};
    }
    if (s.token_counter == max_u64) {
      s.exhausted = true;
      s.reset();
      return RecordingObservation{std::nullopt, *owner};
    }
    s.observed = ++s.token_counter;
    s.accepted.reset();
    s.owner = *owner;
    return RecordingObservation{s.observed, *owner};
  });
}

void accept_recording_stop(const RecordingObservation& observation) {
  const fs::path dir = base::data_dir();
  locked([&](ObservationState& s) {
    if (s.broken || !bind(s, dir) || s.exhausted || !observation.owner) return;
    if (observation.token && observation.token == s.observed)
      s.accepted = observation.token;
    else if (!observation.token && !s.observed)
      s.accepted.reset();
  });
}

bool recording_stop_accepted(const RecordingObservation& observation) {
  const fs::path dir = base::data_dir();
  return locked([&](ObservationState& s) {
    if (s.broken || !bind(s, dir) || s.exhausted) return false;
    return !observation.owner && !s.owner && observation.token && s.observed == observation.token &&
           s.accepted == observation.token;
  });
}

void invalidate_recording_observation() {
  locked([](ObservationState& s) {
    if (s.broken) return;
    s.reset();
    if (s.epoch == max_u64)
      s.exhausted = true;
    else
      ++s.epoch;
  });
}

}  // namespace orvane::storage::pid
