// Preserving a live session's scratch pair without ever replacing an earlier session.
#include "orvane/capture/live_session.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::capture::live_session {
namespace {

void release(SessionGuard& guard) {
  guard.pid_guard.reset();
  if (auto hook = std::exchange(guard.end_hook, nullptr)) hook();
}

void warn_scratch(const std::filesystem::path& wav, const std::filesystem::path& transcript,
                  const std::filesystem::path& shown) {
  spdlog::warn("live transcript artifacts remain in the fixed scratch slot and will be overwritten by the next live "
               "session wav={} transcript={}",
               wav.string(), transcript.string());
  std::fprintf(stderr, "[pellum] Warning: live transcript remains at %s; the next `pellum live` will overwrite it\n",
               shown.c_str());
}

// A session without audio: its transcript alone would be emptied by the next live
// session or recording, so it is kept in `live-sessions` like a pair.
std::expected<LiveSessionOutcome, LiveSessionError> end_transcript_only(const config::Config& config,
                                                                        const std::filesystem::path& wav,
                                                                        const std::filesystem::path& transcript,
                                                                        SessionGuard guard, const base::timefmt::DateTime& at) {
  if (!base::util::exists_no_follow(transcript)) {
    release(guard);
    return NoAudio{transcript};
  }
  if (config.live_transcript.promote_on_stop == config::PromoteOnStop::Off) {
    release(guard);
    warn_scratch(wav, transcript, transcript);
    return NoAudio{transcript};
  }
  auto kept = preserve_live_transcript_only(transcript, at);
  if (!kept) {
    guard.pid_guard.reset();
    return std::unexpected(LiveSessionError::Preserve{kept.error()});
  }
  release(guard);
  spdlog::info("live transcript preserved without audio transcript={}", kept->string());
  return NoAudio{*kept};
}

std::expected<LiveSessionOutcome, LiveSessionError> end_session(const config::Config& config, const std::filesystem::path& wav,
                                                                const std::filesystem::path& transcript, SessionGuard guard,
                                                                const ProcessStep* process) {
  const auto at = base::timefmt::to_local(base::timefmt::Clock::now());
  if (!base::util::exists_no_follow(wav)) return end_transcript_only(config, wav, transcript, std::move(guard), at);
  auto mode = config.live_transcript.promote_on_stop;
  if (mode == config::PromoteOnStop::Process && process == nullptr) mode = config::PromoteOnStop::Preserve;
  if (mode == config::PromoteOnStop::Off) {
    release(guard);
    warn_scratch(wav, transcript, wav);
    return Scratch{wav, transcript};
  }
  auto preserved = preserve_live_artifacts(wav, transcript, at);
  // A failed hand-over frees the pid file but leaves the capture's release hook unrun.
  if (!preserved) {
    guard.pid_guard.reset();
    return std::unexpected(LiveSessionError::Preserve{preserved.error()});
  }
  release(guard);
  if (mode == config::PromoteOnStop::Preserve) {
    spdlog::info("live transcript artifacts preserved wav={} transcript={}", preserved->first.string(),
                 preserved->second.string());
    return Preserved{preserved->first, preserved->second};
  }
  auto result = (*process)(preserved->first);
  if (!result) return std::unexpected(result.error());
  spdlog::info("live transcript promoted to meeting result={} wav={} transcript={}", *result, preserved->first.string(),
               preserved->second.string());
  return Promoted{*result, preserved->first, preserved->second};
}

}  // namespace

std::string session_stamp(const base::timefmt::DateTime& at) {
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}{:03}", at.year, at.month, at.day, at.hour, at.minute, at.second,
                     at.nanosecond / 1'000'000);
}

namespace {

// `live-sessions` beside the scratch file, private from creation: it keeps recordings
// and transcripts. `what` names the file in the error ("live WAV").
std::expected<std::filesystem::path, IoError> sessions_folder(const std::filesystem::path& scratch, std::string_view what) {
  const auto parent = scratch.parent_path();
  if (parent.empty()) {
    return std::unexpected(
        IoError(IoErrorKind::InvalidInput, fmt::format("{} has no parent directory: {}", what, scratch.string())));
  }
  const auto folder = parent / "live-sessions";
  if (auto made = base::util::make_dirs(folder, 0700); !made) return std::unexpected(made.error());
  return folder;
}

// The n-th candidate name pair of a session; a name is free only when neither file of
// it exists, so a stem never mixes two sessions.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> free_stem(const std::filesystem::path& folder,
                                                                                 const std::string& stamp,
                                                                                 std::uint32_t counter) {
  const std::string base =
      counter == 1 ? "live-transcript-" + stamp : fmt::format("live-transcript-{}-{}", stamp, counter);
  auto names = std::pair{folder / (base + ".wav"), folder / (base + ".jsonl")};
  if (base::util::exists_no_follow(names.first) || base::util::exists_no_follow(names.second)) return std::nullopt;
  return names;
}

}  // namespace

std::expected<std::pair<std::filesystem::path, std::filesystem::path>, IoError> preserve_live_artifacts(
    const std::filesystem::path& wav, const std::filesystem::path& transcript, const base::timefmt::DateTime& at) {
  const auto folder = sessions_folder(wav, "live WAV");
  if (!folder) return std::unexpected(folder.error());
  const auto stamp = session_stamp(at);
  for (std::uint32_t counter = 1;; counter = counter == UINT32_MAX ? counter : counter + 1) {
    const auto names = free_stem(*folder, stamp, counter);
    if (!names) continue;
    const auto& [new_wav, new_jsonl] = *names;
    // No-replace renames: a session preserved under this name in the meantime is never
    // overwritten; the next counter is taken instead.
    base::util::Seam<PreserveSeam>::reach("preserve.before_wav_rename");
    if (auto moved = storage::policy_fs::move_entry_no_replace(wav, new_wav); !moved) {
      if (moved.error().kind() == IoErrorKind::AlreadyExists && counter != UINT32_MAX) continue;
      return std::unexpected(moved.error());
    }
    if (base::util::exists_no_follow(transcript)) {
      base::util::Seam<PreserveSeam>::reach("preserve.before_transcript_rename");
      if (auto moved = storage::policy_fs::move_entry_no_replace(transcript, new_jsonl); !moved) {
        if (auto back = storage::policy_fs::move_entry_no_replace(new_wav, wav); !back) {
          spdlog::error("failed to roll back live WAV after JSONL preservation failed from={} to={} error={}",
                        new_wav.string(), wav.string(), back.error().text());
          return std::unexpected(moved.error());
        }
        if (moved.error().kind() == IoErrorKind::AlreadyExists && counter != UINT32_MAX) continue;
        return std::unexpected(moved.error());
      }
    }
    return std::pair{new_wav, new_jsonl};
  }
}

std::expected<std::filesystem::path, IoError> preserve_live_transcript_only(const std::filesystem::path& transcript,
                                                                           const base::timefmt::DateTime& at) {
  const auto folder = sessions_folder(transcript, "live transcript");
  if (!folder) return std::unexpected(folder.error());
  const auto stamp = session_stamp(at);
  for (std::uint32_t counter = 1;; counter = counter == UINT32_MAX ? counter : counter + 1) {
    const auto names = free_stem(*folder, stamp, counter);
    if (!names) continue;
    const auto& new_jsonl = names->second;
    base::util::Seam<PreserveSeam>::reach("preserve.before_transcript_rename");
    if (auto moved = storage::policy_fs::move_entry_no_replace(transcript, new_jsonl); !moved) {
      if (moved.error().kind() == IoErrorKind::AlreadyExists && counter != UINT32_MAX) continue;
      return std::unexpected(moved.error());
    }
    return new_jsonl;
  }
}

std::expected<LiveSessionOutcome, LiveSessionError> promote_live_transcript(const config::Config& config,
                                                                            const std::filesystem::path& wav,
                                                                            const std::filesystem::path& transcript,
                                                                            SessionGuard guard, const ProcessStep& process) {
  return end_session(config, wav, transcript, std::move(guard), &process);
}

std::expected<LiveSessionOutcome, LiveSessionError> keep_live_transcript(const config::Config& config, const std::filesystem::path& wav,
                                                                         const std::filesystem::path& transcript,
                                                                         SessionGuard guard) {
  return end_session(config, wav, transcript, std::move(guard), nullptr);
}

}  // namespace orvane::capture::live_session
