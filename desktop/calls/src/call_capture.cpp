#include "orvane/desktop_calls/call_capture.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <cstdio>

#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/capture/dual_source.hpp"
#include "orvane/capture/stem_coverage.hpp"

namespace orvane::desktop_calls::call_capture {

namespace {

using Json = nlohmann::json;

constexpr std::uint64_t longest_gap_ms = 3'600'000;
constexpr std::uint64_t highest_attempt = 64;
constexpr std::size_t read_buffer = 8 * 1024;
constexpr std::string_view stream_error_domain = "com.apple.ScreenCaptureKit.SCStreamErrorDomain";

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (const auto needle : needles)
    if (text.find(needle) != std::string_view::npos) return true;
  return false;
}

// A member that counts only as a non-negative integer.
std::optional<std::uint64_t> count_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool true_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

void log_native(const std::string& step, Json extra) { base::logging::log_step(step, "native-call", 0, std::move(extra)); }

void append_notice(const HelperShares& shares, std::string text) {
  shares.notices->with([&](std::vector<std::string>& notices) { notices.push_back(std::move(text)); });
}

// A line of the program's own on standard error, as every recording says its sources.
void tell(const std::string& text) { std::fprintf(stderr, "[pellum] %s\n", text.c_str()); }

// The helper records no microphone: `name` went, or the call began with none ("", the
// server's default input then `default_input`). It takes any microphone that comes.
void on_microphone_missing(const Json& event, const HelperShares& shares) {
  const auto name = string_member(event, "name").value_or("");
  const auto default_input = string_member(event, "default_input").value_or("");
  const auto text = shares.absence->with([&](MicrophoneAbsence& absence) -> std::optional<std::string> {
    if (absence.missing) return std::nullopt;
    const bool none = name.empty();
    absence.missing.emplace("voice", none ? std::string(capture::MissingSource::from_the_start) : name);
    absence.from_the_start = absence.from_the_start || none;
    return none ? capture::microphone_none_text(*absence.missing, default_input,
                                                "The recording goes on with the system audio alone, and the voice "
                                                "stem is silence")
                : capture::microphone_gone_text(*absence.missing, true);
  });
  if (!text) return;
  log_native("native_call_microphone_missing", Json{{"device", name}, {"default_input", default_input}});
  tell(*text);
  append_notice(shares, *text);
}

void on_microphone_restored(const Json& event, const HelperShares& shares) {
  const auto name = string_member(event, "name").value_or("");
  const auto text = shares.absence->with([&](MicrophoneAbsence& absence) -> std::optional<std::string> {
    if (!absence.missing) return std::nullopt;
    auto back = capture::microphone_back_text(*absence.missing, name);
    absence.missing.reset();
    return back;
  });
  if (!text) return;
  log_native("native_call_microphone_restored", Json{{"device", name}});
  tell(*text);
  append_notice(shares, *text);
}

void on_stem_coverage(const Json& event, const HelperShares& shares) {
  const auto source = string_member(event, "source").value_or("");
  if (source != "microphone" && source != "system") return;
  StemCoverage coverage{count_member(event, "leading_ms").value_or(0), count_member(event, "trailing_ms").value_or(0)};
  log_native("native_call_stem_coverage",
             Json{{"source", source}, {"leading_ms", coverage.leading_ms}, {"trailing_ms", coverage.trailing_ms}});
  // A microphone missing from the start or at the stop: its absence already says why.
  if (source == "microphone") {
    shares.absence->with([&](const MicrophoneAbsence& absence) {
      if (absence.from_the_start) coverage.leading_ms = 0;
      if (absence.missing) coverage.trailing_ms = 0;
    });
  }
  auto warnings = coverage_warnings(
      source == "microphone" ? note::markdown::CaptureSource::Voice : note::markdown::CaptureSource::System, coverage);
  shares.coverage->with([&](std::vector<note::markdown::CaptureWarning>& all) {
    all.insert(all.end(), warnings.begin(), warnings.end());
  });
}

// Reads lines of at most the buffer's size each (a longer one arrives in pieces, as a
// buffered reader would hand it over); none at the end.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::expected<std::optional<std::string>, CallError> next() {
    while (true) {
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return checked(std::move(line));
      }
      if (done_) {
        if (pending_.empty()) return std::nullopt;
        return checked(std::exchange(pending_, {}));
      }
      std::array<char, read_buffer> chunk{};
      const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(CallError::HelperOutputUnread{{errno, std::system_category()}});
      if (n == 0) done_ = true;
      pending_.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }

 private:
  static std::expected<std::optional<std::string>, CallError> checked(std::string line) {
    if (!base::text::valid_utf8(line)) return std::unexpected(CallError::HelperOutputNotUtf8{});
    return std::optional<std::string>(std::move(line));
  }
  int fd_;
  std::string pending_;
  bool done_ = false;
};

void on_health(const Json& event, const HelperShares& shares, Clock::time_point now) {
  shares.tracker->with([&](RecoveryTracker& tracker) { record_write_counters(tracker, now, event); });
  const auto level = [&](const char* key) {
    const auto value = count_member(event, key);
    return static_cast<std::uint32_t>(value.value_or(0) & 0xffff'ffffu);
  };
  shares.health->with([&](desktop_state::NativeCaptureHealth& health) {
    health.mic_live = true_member(event, "mic_live");
    health.call_audio_live = true_member(event, "call_audio_live");
    health.mic_level = level("mic_level");
    health.call_audio_level = level("call_audio_level");
    health.mic_frames_silenced = count_member(event, "mic_frames_silenced");
    health.system_frames_silenced = count_member(event, "system_frames_silenced");
    health.last_update = base::timefmt::rfc3339_now();
  });
}

void on_event(const std::string& name, const Json& event, const HelperShares& shares, Clock::time_point now) {
  if (name == "capture_interrupted") {
    auto interruption = parse_interruption(event);
    if (!interruption) return;
    const bool newer = shares.tracker->with([&](RecoveryTracker& tracker) { return note_interruption(tracker, *interruption); });
    if (!newer) return;
    log_native("native_call_interrupted", interruption_json(*interruption));
    append_notice(shares, interruption_notice(*interruption));
  } else if (name == "capture_resumed") {
    const auto attempt = count_member(event, "attempt").value_or(0);
    const auto gap = std::min(count_member(event, "gap_ms").value_or(0), longest_gap_ms);
    auto text = shares.tracker->with([&](RecoveryTracker& tracker) { return apply_resumption(tracker, attempt, now, gap); });
    if (!text) return;
    log_native("native_call_resumed", Json{{"attempt", attempt}, {"gap_ms", gap}});
    append_notice(shares, std::move(*text));
  } else if (name == "capture_recovery_failed") {
    // Tracker first, notices second: the one place both are held.
    shares.tracker->with([&](RecoveryTracker& tracker) {
      Interruption failed = tracker.interruption.value_or(Interruption{});
      failed.reason = "recovery_failed";
      failed.will_retry = false;
      tracker.interruption = failed;
      tracker.interruption_reported = false;
      append_notice(shares, interruption_notice(failed));
    });
    log_native("native_call_recovery_failed", Json::object());
  } else if (name == "capture_test_interruption") {
    log_native("native_call_test_interruption", Json{{"injected", true}});
  } else if (name == "microphone_missing") {
    on_microphone_missing(event, shares);
  } else if (name == "microphone_restored") {
    on_microphone_restored(event, shares);
  } else if (name == "stem_coverage") {
    on_stem_coverage(event, shares);
  } else if (name == "health") {
    on_health(event, shares, now);
  } else if (name == "stems") {
    const auto voice = string_member(event, "voice_stem");
    const auto system = string_member(event, "system_stem");
    if (voice && system && !voice->empty() && !system->empty()) shares.stems->set(StemPaths{*voice, *system});
  } else if (name == "microphone_selected") {
    if (auto device = string_member(event, "name")) shares.microphone->send(MicrophoneStatus{false, *device});
  } else if (name == "microphone_fallback") {
    shares.microphone->send(MicrophoneStatus{true, string_member(event, "name").value_or("configured microphone")});
  } else if (name == "microphone_disconnected") {
    const auto device = string_member(event, "name").value_or("configured microphone");
    spdlog::warn("configured microphone disconnected during native call capture microphone={}", device);
    append_notice(shares, fmt::format("Configured microphone '{}' disconnected during capture; ScreenCaptureKit "
                                      "continued with its default behavior.",
                                      device));
  } else if (name == "audio_format") {
    spdlog::info("native call source audio format negotiated audio_format={}", event.dump());
  } else if (name == "audio_format_unsupported") {
    auto text = unsupported_format_notice(event);
    spdlog::warn("native call source PCM layout is unsupported; stem buffer silenced audio_format={}", event.dump());
    shares.notices->with([&](std::vector<std::string>& notices) {
      if (std::find(notices.begin(), notices.end(), text) == notices.end()) notices.push_back(std::move(text));
    });
  }
}

}  // namespace

std::string_view recording_error_code(std::string_view failure, ErrorContext context) {
  const std::string text = base::text::ascii_lower(failure);
  // First: the refusal carries the meeting's own title, which may hold any of the words
  // below, and the user is told what is in the way, not that something else is.
  if (contains_any(text, {"sensitive meeting already active", "a sensitive meeting is running"}))
    return "recording.sensitive_meeting";
  if (contains_any(text, {"not recording", "no recording to stop"})) return "recording.not_recording";
  if (contains_any(text, {"already recording", "another recording is already"})) return "recording.already_recording";
  if (contains_any(text, {"belongs to another process", "another process"})) return "recording.in_other_app";
  if (contains_any(text, {"live transcript", "voice is running", "dictation in progress"}))
    return "recording.busy_with_other";
  if (contains_any(text, {"microphone permission", "grant microphone", "microphone access"})) return "recording.mic_denied";
  if (contains_any(text, {"no input device", "no microphone", "no default input", "input device not found"}))
    return "recording.no_microphone";
  if (context == ErrorContext::Start && contains_any(text, {"native call capture"}))
    return "recording.call_audio_unavailable";
  if (contains_any(text, {"screencapturekit", "call-audio", "call audio", "system-audio", "system audio",
                          "screen recording", "does not include a recognized"}))
    return "recording.call_audio_unavailable";
  // "Before it can record" is a start's reason only: a recording that was made and then
  // failed is told as its processing.
  if (context == ErrorContext::Start && text.find("model") != std::string::npos &&
      contains_any(text, {"not found", "not installed", "not downloaded", "missing", "download"}))
    return "recording.no_speech_model";
  if (contains_any(text, {"consent"})) return "recording.consent_required";
  if (contains_any(text, {"no space left", "disk full", "out of space", "disk space", "quota exceeded"}))
    return "recording.disk_full";
  switch (context) {
    case ErrorContext::Start: return "recording.start_failed";
    case ErrorContext::Processing: return "recording.processing_failed";
    case ErrorContext::Stop: return "recording.stop_failed";
  }
  return "recording.start_failed";
}

std::vector<note::markdown::CaptureWarning> coverage_warnings(note::markdown::CaptureSource stem,
                                                              const StemCoverage& coverage) {
  return capture::stem_coverage_warnings(stem, static_cast<double>(coverage.leading_ms) / 1000.0,
                                         static_cast<double>(coverage.trailing_ms) / 1000.0);
}

void end_absence(const HelperShares& shares) {
  shares.absence->with([](MicrophoneAbsence& absence) { absence.missing.reset(); });
}

std::optional<Interruption> parse_interruption(const Json& event) {
  if (!event.is_object() || string_member(event, "event") != "capture_interrupted") return std::nullopt;
  const auto reason = string_member(event, "reason");
  if (reason != "stream_error" && reason != "unexpected_output_finish") return std::nullopt;
  Interruption parsed;
  parsed.reason = *reason;
  if (auto domain = string_member(event, "error_domain"); domain == stream_error_domain) parsed.error_domain = domain;
  if (const auto it = event.find("error_code"); it != event.end() && it->is_number_integer())
    parsed.error_code = it->get<std::int64_t>();
  if (auto observed = string_member(event, "observed_at"); observed && base::timefmt::parse_rfc3339(*observed))
    parsed.observed_at = observed;
  parsed.will_retry = true_member(event, "will_retry");
  parsed.attempt = count_member(event, "attempt");
  return parsed;
}

std::string interruption_notice(const Interruption& interruption) {
  std::string text;
  if (interruption.reason == "recovery_failed")
    text = "Automatic call audio recovery did not complete.";
  else if (interruption.error_code)
    // The helper names the sound server's error where the other platform names its own.
    text = fmt::format("The sound server reported a call capture interruption (error {}).", *interruption.error_code);
  else
    text = "Call capture finished without a stop request.";
  text += interruption.will_retry
              ? " Pellum is reconnecting audio automatically and keeping this meeting open. Any missing interval will "
                "be marked in the saved recording."
              : " Pellum could not keep audio capture running and is saving the captured segment. Start recording "
                "again to capture the rest of the call.";
  return text;
}

Json interruption_json(const Interruption& i) {
  const auto or_null = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"reason", i.reason},         {"error_domain", or_null(i.error_domain)},
              {"error_code", or_null(i.error_code)}, {"observed_at", or_null(i.observed_at)},
              {"will_retry", i.will_retry}, {"attempt", or_null(i.attempt)}};
}

bool note_interruption(RecoveryTracker& tracker, Interruption interruption) {
  if (tracker.interruption && interruption.attempt.value_or(0) <= tracker.interruption->attempt.value_or(0)) return false;
  tracker.interruption = std::move(interruption);
  tracker.interruption_reported = false;
  tracker.last_message.reset();
  return true;
}

std::optional<std::string> apply_resumption(RecoveryTracker& tracker, std::uint64_t attempt, Clock::time_point now,
                                            std::uint64_t gap_ms) {
  if (!tracker.interruption || !tracker.interruption->will_retry || attempt > highest_attempt) return std::nullopt;
  if (attempt <= tracker.interruption->attempt.value_or(0)) return std::nullopt;
  tracker.interruption.reset();
  tracker.interruption_reported = false;
  tracker.last_progress = now;
  tracker.last_health = now;
  tracker.stalled = false;
  const double seconds = static_cast<double>(std::min(gap_ms, longest_gap_ms)) / 1000.0;
  tracker.last_message = fmt::format(
      "Call audio reconnected automatically. The meeting remained open. Capture was interrupted for approximately "
      "{:.1f} seconds; that interval may contain missing speech.",
      seconds);
  return tracker.last_message;
}

void record_write_counters(RecoveryTracker& tracker, Clock::time_point now, const Json& health) {
  tracker.last_health = now;
  const auto mic = count_member(health, "mic_frames_written");
  const auto system = count_member(health, "system_frames_written");
  if (!mic || !system) return;
  const bool first = !tracker.mic_frames_written || !tracker.system_frames_written;
  if (first || *mic > *tracker.mic_frames_written || *system > *tracker.system_frames_written) {
    tracker.last_progress = now;
    tracker.stalled = false;
  }
  tracker.mic_frames_written = mic;
  tracker.system_frames_written = system;
}

std::string unsupported_format_notice(const Json& event) {
  const auto value = [&](const char* key) -> std::string {
    const auto it = event.find(key);
    if (it == event.end() || it->is_null()) return "unknown";
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  return fmt::format(
      "Native call capture silenced undecodable {} audio (ASBD: sample_rate={}, format_id={}, format_flags={}, "
      "bits_per_channel={}, bytes_per_packet={}, bytes_per_frame={}, frames_per_packet={}, channels={}).",
      string_member(event, "source").value_or("unknown source"), value("sample_rate"), value("format_id"),
      value("format_flags"), value("bits_per_channel"), value("bytes_per_packet"), value("bytes_per_frame"),
      value("frames_per_packet"), value("channels"));
}

void read_helper_output(int fd, const HelperShares& shares, const std::function<Clock::time_point()>& now) {
  LineReader reader(fd);
  bool ready = false;
  std::optional<CallError> failure;
  while (true) {
    auto line = reader.next();
    if (!line) {
      failure = std::move(line.error());
      break;
    }
    if (!*line) break;
    const std::string_view text = base::text::trim(**line);
    if (text.empty()) continue;
    shares.stop_progress->touch();
    if (!ready) {
      shares.readiness->send(std::string(text));
      ready = true;
      continue;
    }
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) continue;
    if (shares.stop_progress->observe(value)) continue;
    if (!value.is_object()) continue;
    if (auto name = string_member(value, "event")) on_event(*name, value, shares, now());
  }
  if (!ready)
    shares.readiness->send(std::unexpected(failure ? std::move(*failure) : CallError(CallError::HelperNotReady{})));
  // The helper is gone: nothing records for the call any more.
  end_absence(shares);
  ::close(fd);
}

void read_helper_diagnostics(int fd, const std::function<Clock::time_point()>& now) {
  constexpr int burst = 5;
  constexpr auto spacing = std::chrono::seconds(10);
  LineReader reader(fd);
  int logged = 0;
  std::optional<Clock::time_point> last_logged;
  std::uint64_t dropped = 0;
  while (true) {
    auto line = reader.next();
    if (!line) {
      const auto* unread = std::get_if<CallError::HelperOutputUnread>(&line.error().value);
      spdlog::warn("failed to drain native call helper stderr error={}",
                   unread ? unread->reason.message() : "stream did not contain valid UTF-8");
      break;
    }
    if (!*line) break;
    const auto at = now();
    if (logged < burst || !last_logged || at - *last_logged >= spacing) {
      spdlog::warn("native call helper stderr helper_stderr={} suppressed_since_last={}", **line, dropped);
      ++logged;
      last_logged = at;
      dropped = 0;
    } else {
      ++dropped;
    }
  }
  ::close(fd);
  if (dropped > 0) spdlog::warn("native call helper stderr lines suppressed before stream closed suppressed={}", dropped);
}

}  // namespace orvane::desktop_calls::call_capture

namespace orvane::desktop_calls::commands {

UserError permissions_user_error(std::string_view failure) {
  const std::string text = base::text::ascii_lower(failure);
  const bool opening = text.find("open") != std::string::npos || text.find("settings") != std::string::npos;
  const bool checking = text.find("check") != std::string::npos;
  const std::string_view code = opening && !checking ? "permissions.open_failed" : "permissions.check_failed";
  UserError error = UserError::make(code, std::nullopt, failure);
  error.log("permissions");
  return error;
}

void add_native_capture_warning(std::vector<note::markdown::CaptureWarning>& warnings, std::string message) {
  warnings.push_back(note::markdown::CaptureWarning{note::markdown::FailureKind::other("native-call-capture-warning"),
                                                    note::markdown::CaptureSource::Both, std::move(message),
                                                    note::markdown::DiagnosticConfidence::Inferred});
}

}  // namespace orvane::desktop_calls::commands
