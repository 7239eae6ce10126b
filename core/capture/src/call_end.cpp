// The call-end tracker, the call-end mark, the transcript cut and the continuation
// slots.
#include "orvane/capture/call_end.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "orvane/base/timefmt.hpp"

namespace orvane::capture::call_end {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> list(const AppSet& set) { return {set.begin(), set.end()}; }

template <class T>
struct Slot {
  std::mutex mutex;
  std::optional<T> value;
};

Slot<base::timefmt::DateTime> call_end_mark;
Slot<Instant> continue_request;
Slot<std::pair<std::string, Instant>> last_stopped_call;
struct Pending {
  std::string path;
  Instant at;
  bool armed = false;
};
Slot<Pending> pending_continuation;

std::chrono::nanoseconds since(Instant now, Instant then) { return now < then ? 0ns : now - then; }


}  // namespace

std::optional<std::uint64_t> stamp_clock_seconds(std::string_view clock) {
  return base::timefmt::read_clock_duration(clock, {.plus = base::timefmt::ClockForm::Plus::every_part});
}

std::vector<CallEndEvent> CallEndTracker::observe(Instant now, const CallEndObservation& o) {
  std::vector<CallEndEvent> events;
  if (last_observed_ && since(now, *last_observed_) > 2s) {
    released_since_.reset();
    last_observed_.reset();
    hold_ = CallEndHold::Nothing;
  }
  last_observed_ = now;
  const bool late = observed_once_;
  observed_once_ = true;
  AppSet fresh;
  for (const auto& app : o.input_apps) {
    if (!owners_.contains(app)) fresh.insert(app);
  }
  if (!fresh.empty()) {
    owners_.insert(fresh.begin(), fresh.end());
    events.push_back(OwnerSet{list(fresh), late});
  }
  if (owners_.empty()) return events;
  AppSet holding;
  for (const auto& app : owners_) {
    if (o.input_apps.contains(app)) holding.insert(app);
  }
  if (!holding.empty()) {
    if (released_since_ || ended_) events.push_back(MicReacquired{list(holding)});
    released_since_.reset();
    ended_ = false;
    hold_ = CallEndHold::Nothing;
    return events;
  }
  if (ended_) {
    if (o.remote_quiet == false) {
      ended_ = false;
      hold_ = CallEndHold::CallAudio;
      released_since_.reset();
      events.push_back(CallAudioResumed{list(owners_)});
    }
    return events;
  }
  AppSet playing;
  if (o.output_apps) {
    for (const auto& app : owners_) {
      if (o.output_apps->contains(app)) playing.insert(app);
    }
  }
  if (!o.remote_quiet && !playing.empty()) {
    if (hold_ != CallEndHold::Playback) events.push_back(HeldByPlayback{list(playing)});
    hold_ = CallEndHold::Playback;
    released_since_.reset();
    return events;
  }
  if (o.remote_quiet == false) {
    if (hold_ != CallEndHold::CallAudio) events.push_back(HeldByCallAudio{list(owners_)});
    hold_ = CallEndHold::CallAudio;
    released_since_.reset();
    return events;
  }
  hold_ = CallEndHold::Nothing;
  if (!released_since_) {
    released_since_ = now;
    events.push_back(MicReleased{list(owners_)});
  }
  auto threshold = release_after_;
  if (!o.output_apps) {
    threshold = std::max<std::chrono::nanoseconds>(threshold, 8s);
  } else if (!playing.empty()) {
    threshold = std::max<std::chrono::nanoseconds>(threshold, 5s);
  }
  if (since(now, *released_since_) >= threshold) {
    ended_ = true;
    const auto evidence = !o.output_apps      ? CallEndEvidence::ReleasedPlaybackUnknown
                          : !playing.empty() ? CallEndEvidence::ReleasedPlaybackMeasuredQuiet
                                             : CallEndEvidence::ReleasedAndQuiet;
    events.push_back(Confirmed{list(owners_), *released_since_, evidence});
  }
  return events;
}

void CallEndTracker::reset() {
  released_since_.reset();
  last_observed_.reset();
  hold_ = CallEndHold::Nothing;
}

void record_call_end(const base::timefmt::DateTime& at) {
  std::lock_guard lock(call_end_mark.mutex);
  call_end_mark.value = at;
}

std::optional<base::timefmt::DateTime> take_call_end() {
  std::lock_guard lock(call_end_mark.mutex);
  return std::exchange(call_end_mark.value, std::nullopt);
}

void clear_call_end() {
  std::lock_guard lock(call_end_mark.mutex);
  call_end_mark.value.reset();
}

std::optional<std::chrono::nanoseconds> cut_offset(const std::optional<base::timefmt::DateTime>& start,
                                                   const std::optional<base::timefmt::DateTime>& end) {
  if (!start || !end) return std::nullopt;
  const auto difference = base::timefmt::to_time_point(*end) - base::timefmt::to_time_point(*start);
  if (difference < std::chrono::system_clock::duration::zero()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(difference) + 1s;
}

std::pair<std::string, std::size_t> cut_transcript_after(std::string_view text, std::uint64_t cut) {
  std::string kept;
  std::size_t removed = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    const auto end = nl == std::string_view::npos ? text.size() : nl + 1;
    const auto line = text.substr(start, end - start);
    start = end;
    auto body = line.substr(std::min(line.find_first_not_of(" \t\r\n\v\f"), line.size()));
    std::optional<std::uint64_t> time;
    if (!body.empty() && body.front() == '[') {
      const auto close = body.find(']');
      if (close != std::string_view::npos) {
        auto inside = body.substr(1, close - 1);
        const auto blank = inside.find_last_of(" \t");
        time = stamp_clock_seconds(blank == std::string_view::npos ? inside : inside.substr(blank + 1));
      }
    }
    if (time && *time > cut) {
      ++removed;
    } else {
      kept += line;
    }
  }
  return {kept, removed};
}

void offer_undo(const std::string& path, Instant now) {
  std::optional<Instant> request;
  {
    std::lock_guard lock(continue_request.mutex);
    request = std::exchange(continue_request.value, std::nullopt);
  }
  if (request && since(now, *request) <= 13s) {
    std::lock_guard lock(pending_continuation.mutex);
    pending_continuation.value = Pending{path, now, false};
    return;
  }
  std::lock_guard lock(last_stopped_call.mutex);
  last_stopped_call.value = {path, now};
}

bool continue_last_call(Instant now) {
  std::optional<std::pair<std::string, Instant>> last;
  {
    std::lock_guard lock(last_stopped_call.mutex);
    last = std::exchange(last_stopped_call.value, std::nullopt);
  }
  if (last) {
    if (since(now, last->second) > 13s) return false;
    std::lock_guard lock(pending_continuation.mutex);
    pending_continuation.value = Pending{last->first, now, false};
    return true;
  }
  std::lock_guard lock(continue_request.mutex);
  continue_request.value = now;
  return true;
}

void recording_started(Instant now) {
  std::lock_guard lock(pending_continuation.mutex);
  auto pending = std::exchange(pending_continuation.value, std::nullopt);
  if (pending && !pending->armed && since(now, pending->at) <= 30s) {
    pending->armed = true;
    pending_continuation.value = pending;
  }
}

std::optional<std::string> take_continuation() {
  std::lock_guard lock(pending_continuation.mutex);
  if (!pending_continuation.value || !pending_continuation.value->armed) return std::nullopt;
  return std::exchange(pending_continuation.value, std::nullopt)->path;
}

}  // namespace orvane::capture::call_end
