// The small records that the recording, processing and live workers leave in the
// application state for the pages to read: the latest finished output or failure, the
// native call capture's health, the quick-thought key's hold state and the discard of
// a capture.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::desktop_state {

// The most recent finished output or failure to show; its kind is one of `output_kinds`.
struct LatestOutput {
  std::string kind;
  std::string title;
  std::string path;
  std::string detail;
  std::optional<std::string> job_id;
  bool operator==(const LatestOutput&) const = default;
};

// Every kind of outcome a recording, a retry or a processing job ends in, and whether an
// outcome of that kind names the note it saved (its path then names a note): saved in
// full, as a transcript only, with a warning, or without speech around the user's own
// notes. The pages read the answer (the status's `noteSaved`), never a list of their own.
struct OutputKind {
  std::string_view kind;
  bool saves_note = false;
};
inline constexpr std::array<OutputKind, 9> output_kinds{{
    {"saved", true},
    {"transcript-saved", true},
    {"warning", true},
    {"empty", true},
    {"empty-microphone", false},
    {"empty-call-audio", false},
    {"note-kept", false},
    {"preserved-capture", false},
    {"error", false},
}};

// Health of a native call capture as the recorder helper reports it.
struct NativeCaptureHealth {
  bool mic_live = false;
  bool call_audio_live = false;
  std::optional<std::uint32_t> mic_level{};         // 0 to 100 expected
  std::optional<std::uint32_t> call_audio_level{};  // 0 to 100 expected
  std::string last_update;                          // RFC 3339; empty until the first report
  std::string backend{};
  std::optional<std::uint64_t> mic_frames_silenced{};
  std::optional<std::uint64_t> system_frames_silenced{};
  bool operator==(const NativeCaptureHealth&) const = default;
};

// The quick-thought key: whether it is down, since when, which press this is, and
// what the shortcut started. Instants are on the monotonic clock, which stops while
// the machine sleeps.
struct QuickThoughtHold {
  enum class PressKind : std::uint8_t { Hold = 0, Toggle = 1, Unstarted = 2 };
  bool held = false;
  std::optional<std::chrono::steady_clock::time_point> press_instant;
  std::uint64_t generation = 0;
  // The hold check took the press down now as a hold (its start made, refused, or not
  // tried beside a recording).
  bool hold_checked = false;
  PressKind press_kind = PressKind::Unstarted;
  std::optional<std::chrono::steady_clock::time_point> start_instant;
  // The number of the capture this shortcut started (`CaptureDiscard`), 0 for none.
  std::uint64_t capture = 0;
  // That capture has begun: its session reached the microphone.
  bool capturing = false;
  // A stop that came before it began, which the capture takes as it begins, and whether
  // that stop throws it away (a hold let go within its first moments).
  bool stop_at_start = false;
  bool discard_at_start = false;
};

// A capture is thrown away only when the discard was asked for that very capture. Each
// recording the program starts draws a number; a short hold of the quick-thought key or
// the discard of the note being recorded asks for the capture it means by that number,
// and a capture's end takes only a request that names it. So a request whose stop found
// nothing to stop (withdrawn by its asker), one for a capture that has ended, or one for
// a recording of another process reaches no later capture.
class CaptureDiscard {
 public:
  // A new capture's number, never 0.
  std::uint64_t draw() { return next_.fetch_add(1) + 1; }
  // `capture` records now, or has ended (its request, if any, ends with it).
  void begin(std::uint64_t capture) { running_.store(capture); }
  void end(std::uint64_t capture);
  // The capture recording now, 0 when none.
  std::uint64_t running() const { return running_.load(); }
  // `capture` is to be thrown away at its end; 0 asks nothing.
  void ask(std::uint64_t capture) {
    if (capture != 0) asked_.store(capture);
  }
  // The request for `capture` taken back; a request for another capture stays.
  void withdraw(std::uint64_t capture);
  bool asked(std::uint64_t capture) const { return capture != 0 && asked_.load() == capture; }
  // At `capture`'s end: whether it was asked for; the request is used up.
  bool take(std::uint64_t capture);

 private:
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::uint64_t> running_{0};
  std::atomic<std::uint64_t> asked_{0};
};

}  // namespace orvane::desktop_state

namespace orvane::desktop_state {
template <class T>
class Guarded;
}

namespace orvane::desktop_state::commands {

// The one way recording, retry and processing code sets the status line.
void set_status_text(Guarded<std::optional<std::string>>& slot, std::optional<std::string> text);

// Whether `path` names a note: its file name's extension is "md" in any case (a name
// that only begins with a dot has none).
bool names_a_note(std::string_view path);

// Whether `output` names the note it saved: a kind of `output_kinds` that saves one, and
// a path that names a note.
bool names_saved_note(const LatestOutput& output);

// Stores the latest output. An output naming a note ("md" in any case) is stored only
// while that note's mutation lock can be taken, so a note being retired or replaced by
// a link is never offered; answers whether it was stored.
bool remember_last_capture(Guarded<std::optional<LatestOutput>>& slot, std::optional<LatestOutput> output);

}  // namespace orvane::desktop_state::commands
