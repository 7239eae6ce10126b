#include "orvane/pipeline/transcript_first.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/calendar_merge.hpp"
#include "orvane/capture/call_end.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "warnings.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 9> title_filler_words = {"and",  "for",  "the",     "with",   "call",
                                                          "prep", "sync", "meeting", "session"};

std::set<std::string> title_words(std::string_view title) {
  const std::string text = base::text::to_valid_utf8(title);
  std::set<std::string> words;
  std::string word;
  auto flush = [&] {
    std::string lower = base::text::to_lower(word);
    word.clear();
    if (lower.size() < 3) return;
    if (std::find(title_filler_words.begin(), title_filler_words.end(), lower) != title_filler_words.end()) return;
    words.insert(std::move(lower));
  };
  for (std::size_t at = 0; at < text.size();) {
    const base::text::Scalar scalar = base::text::decode(text, at);
    if (u_isalnum(static_cast<UChar32>(scalar.value))) {
      word.append(text, at, scalar.size);
    } else {
      flush();
    }
    at += scalar.size;
  }
  flush();
  return words;
}

// Minutes from `reference` to the event's start; none when the start does not read.
std::optional<std::int64_t> start_after(const calendar::CalendarEvent& event, base::timefmt::Clock::time_point reference) {
  const auto start = calendar::calendar_merge::event_instant(event.start);
  if (!start) return std::nullopt;
  return std::chrono::floor<std::chrono::minutes>(*start - std::chrono::floor<std::chrono::minutes>(reference)).count();
}

// The nearest event among those `keep` accepts, by its start's distance from the
// reference (or `minutes_until` for a start that does not read); the earlier one wins a
// tie.
template <typename Keep>
const calendar::CalendarEvent* nearest(std::span<const calendar::CalendarEvent> events,
                                       base::timefmt::Clock::time_point reference, Keep keep) {
  const auto distance = [&](const calendar::CalendarEvent& e) {
    return std::llabs(start_after(e, reference).value_or(e.minutes_until));
  };
  const calendar::CalendarEvent* best = nullptr;
  for (const calendar::CalendarEvent& event : events) {
    if (!keep(event)) continue;
    if (!best || distance(event) < distance(*best)) best = &event;
  }
  return best;
}

}  // namespace

std::expected<AudioMetadata, IoError> private_audio_metadata(const fs::path& audio) {
  // The registry answers for capabilities and refuses stale ones; for an ordinary path
  // it reads the file's size under the same lock.
  auto length = storage::resolve_private_audio(audio);
  if (!length) return std::unexpected(length.error());
  if (storage::is_capability_path(audio)) return AudioMetadata{std::nullopt, std::nullopt, *length};
  struct stat st {};
  if (::stat(audio.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  AudioMetadata metadata;
  metadata.modified = base::timefmt::local_from_unix(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  metadata.size = static_cast<std::uint64_t>(st.st_size);
  return metadata;
}

std::size_t title_overlap(std::string_view a, std::string_view b) {
  const std::set<std::string> left = title_words(a);
  const std::set<std::string> right = title_words(b);
  return static_cast<std::size_t>(std::count_if(left.begin(), left.end(), [&](const std::string& w) {
    return right.contains(w);
  }));
}

std::optional<calendar::CalendarEvent> select_calendar_event(std::span<const calendar::CalendarEvent> events,
                                                             const std::optional<std::string>& title,
                                                             const base::timefmt::DateTime& reference) {
  const base::timefmt::Clock::time_point at = base::timefmt::to_time_point(reference);
  const auto any = [](const calendar::CalendarEvent&) { return true; };
  // A title picks among every event the lookup handed in: those under way at the start
  // and those about to begin.
  const std::string trimmed = title ? std::string(base::text::trim_white_space(base::text::to_valid_utf8(*title))) : std::string();
  if (!trimmed.empty())
    if (const calendar::CalendarEvent* named =
            nearest(events, at, [&](const calendar::CalendarEvent& e) { return title_overlap(trimmed, e.title) > 0; }))
      return *named;
  // Without one: the event under way, unless it ends within the lead, when the one about
  // to begin is the meeting recorded a minute early; of those about to begin, the first.
  // An event whose start does not read the lookup vouched for as under way.
  const auto under_way = [&](const calendar::CalendarEvent& e) { return start_after(e, at).value_or(0) <= 0; };
  const auto ending = [&](const calendar::CalendarEvent& e) {
    const auto end = calendar::calendar_merge::event_instant(e.end);
    return end && *end <= std::chrono::floor<std::chrono::minutes>(at) + calendar::recording_lead;
  };
  const calendar::CalendarEvent* chosen =
      nearest(events, at, [&](const calendar::CalendarEvent& e) { return under_way(e) && !ending(e); });
  if (!chosen) chosen = nearest(events, at, [&](const calendar::CalendarEvent& e) { return !under_way(e); });
  if (!chosen) chosen = nearest(events, at, any);
  if (chosen) return *chosen;
  return std::nullopt;
}

std::optional<note::markdown::RecordingHealth> merge_recording_health(const std::optional<note::markdown::RecordingHealth>& primary,
                                                                const std::optional<note::markdown::RecordingHealth>& secondary) {
  if (!primary) return secondary;
  if (!secondary) return primary;
  note::markdown::RecordingHealth merged;
  merged.capture_warnings = secondary->capture_warnings;
  merged.capture_warnings.insert(merged.capture_warnings.end(), primary->capture_warnings.begin(),
                                 primary->capture_warnings.end());
  merged.voice_stem_active_ratio = primary->voice_stem_active_ratio ? primary->voice_stem_active_ratio
                                                                    : secondary->voice_stem_active_ratio;
  merged.system_stem_active_ratio = primary->system_stem_active_ratio ? primary->system_stem_active_ratio
                                                                      : secondary->system_stem_active_ratio;
  merged.system_dominant_ratio =
      primary->system_dominant_ratio ? primary->system_dominant_ratio : secondary->system_dominant_ratio;
  merged.diarization_path = primary->diarization_path ? primary->diarization_path : secondary->diarization_path;
  return merged;
}

bool is_no_speech(std::string_view transcript, const std::optional<note::markdown::RecordingHealth>& health,
                  std::uint64_t min_words) {
  if (should_suppress_transcript(transcript, health)) return true;
  return base::text::count_words(base::text::to_valid_utf8(transcript)) < min_words;
}

CallEndCut cut_at_call_end(std::string transcript, const std::optional<base::timefmt::DateTime>& start,
                           const std::optional<base::timefmt::DateTime>& call_end, const std::string& label) {
  const auto offset = capture::call_end::cut_offset(start, call_end);
  if (!offset) return {std::move(transcript), std::nullopt, 0};
  const auto secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*offset).count());
  auto [kept, dropped] = capture::call_end::cut_transcript_after(transcript, secs);
  base::logging::log_step("call_end_cut", label, 0, {{"cut_secs", secs}, {"dropped_lines", dropped}});
  return {std::move(kept), secs, dropped};
}

}  // namespace orvane::pipeline
