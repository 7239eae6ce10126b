// Display texts and causes of the module error types. The command line prints the
// texts, the step log records them and the desktop passes them on as user-error
// details, so they are whole phrases with their details filled in.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/text/shell.hpp"

namespace orvane {

namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

std::string io_text(const IoError& e) { return "I/O error: " + e.text(); }

}  // namespace

std::string sensitive_refusal(std::string_view title, std::string_view before) {
  return fmt::format("sensitive meeting \"{}\" in progress — nothing is captured beside it; stop it before {}", title,
                     before);
}

namespace {

// A variant's cause: its `error` member when that is an IoError, the cause of a
// wrapped module error (transparent variants), else none.
template <class Variant>
const IoError* io_cause(const Variant& value) {
  return std::visit(
      [](const auto& alt) -> const IoError* {
        if constexpr (requires { { alt.error } -> std::convertible_to<const IoError&>; })
          return &alt.error;
        else if constexpr (requires { alt.error.cause(); })
          return alt.error.cause();
        else if constexpr (requires { alt.cause(); })
          return alt.cause();
        else
          return nullptr;
      },
      value);
}

// ASCII only, whatever locale the program has set.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A shell word for a suggested command; plain words stay bare so it reads naturally.
std::string shell_word(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == '+';
  });
  return plain ? std::string(word) : base::text::shell_quote(word);
}

// Whole megabytes, exact halves to the even neighbour (the default rounding mode).
std::string whole_mb(double mb) { return fmt::format("{:.0f}", std::nearbyint(mb)); }

// The CMake option that builds an optional engine in: "parakeet" → PELLUM_ENGINE_PARAKEET.
std::string engine_build_command(std::string_view engine) {
  std::string option = "PELLUM_ENGINE_";
  for (char c : engine)
    option += is_ascii_alnum(c) ? ascii_upper(c) : '_';
  return fmt::format("cmake -B build -D{}=ON && cmake --build build", option);
}

}  // namespace

// Out of line: visiting each variant inline cost every file that includes errors.hpp
// about a second of compiling.
const IoError* ConfigError::cause() const { return io_cause(value); }
const IoError* PidError::cause() const { return io_cause(value); }
const IoError* CaptureError::cause() const { return io_cause(value); }
const IoError* TranscribeError::cause() const { return io_cause(value); }
const IoError* WatchError::cause() const { return io_cause(value); }
const IoError* SearchError::cause() const { return io_cause(value); }
const IoError* MarkdownError::cause() const { return io_cause(value); }
const IoError* TemplateError::cause() const { return io_cause(value); }
const IoError* VaultError::cause() const { return io_cause(value); }
const IoError* DictationError::cause() const { return io_cause(value); }
const IoError* ResummarizeError::cause() const { return io_cause(value); }
const IoError* OrvaneError::cause() const { return io_cause(value); }

std::string_view reason_name(NothingToTranscribeReason reason) {
  static constexpr std::array<std::string_view, 6> names = {
      "NoSpeech", "MicrophoneSilent", "CallAudioSilent", "Busy", "Panicked", "TimedOut",
  };
  return names[static_cast<std::size_t>(reason)];
}

std::string_view reason_words(NothingToTranscribeReason reason) {
  static constexpr std::array<std::string_view, 6> words = {
      "nothing was said",           "the microphone sent no sound",     "the call audio was silent",
      "the speech engine was busy", "the speech engine stopped early", "the speech engine took too long",
  };
  return words[static_cast<std::size_t>(reason)];
}

std::string ConfigError::text() const {
  return std::visit(overloaded{
                        [](const Io& e) { return io_text(e.error); },
                        [](const ParseError& e) {
                          return fmt::format("failed to parse config file {}: {}", e.path.string(), e.message);
                        },
                        [](const UnknownKnowledgeAdapter& e) {
                          return fmt::format("unknown knowledge adapter '{}' — valid options: wiki, para, obsidian",
                                             e.name);
                        },
                        [](const DictationRefused& e) { return e.message; },
                    },
                    value);
}

std::string PidError::text() const {
  return std::visit(overloaded{
                        [](const AlreadyRecording& e) { return fmt::format("already recording (PID: {})", e.pid); },
                        [](const NotRecording&) { return std::string("no recording in progress"); },
                        [](const StalePid& e) { return fmt::format("stale PID file (process {} is dead)", e.pid); },
                        [](const Io& e) { return io_text(e.error); },
                    },
                    value);
}

std::string CaptureError::text() const {
  return std::visit(
      overloaded{
          [](const DeviceNotFound&) {
            return std::string("audio device not found — is PulseAudio or PipeWire running? Check it with: pactl info");
          },
          [](const AlreadyRecording& e) { return fmt::format("already recording (PID: {})", e.pid); },
          [](const CaptureOwnerBusy&) {
            return std::string(
                "another Pellum process is starting or stopping capture; this process did not open a second microphone");
          },
          [](const NotRecording&) { return std::string("no recording in progress"); },
          [](const StaleRecording& e) { return fmt::format("stale recording found (PID {} is dead)", e.pid); },
          [](const EmptyRecording&) { return std::string("recording produced empty audio (0 bytes)"); },
          [](const StorageRetiring&) {
            return std::string(
                "recording storage is still finishing after the stop deadline; partial audio remains at its original path");
          },
          [](const Io& e) { return "audio I/O error: " + e.error.text(); },
      },
      value);
}

std::string TranscribeError::text() const {
  return std::visit(
      overloaded{
          [](const ModelNotFound& e) { return fmt::format("Transcription model not found. {}", e.hint); },
          [](const ModelLoadError& e) { return fmt::format("failed to load whisper model: {}", e.message); },
          [](const ModelTruncated& e) {
            return fmt::format(
                "whisper model at {} looks truncated: file is {} MB but the {} model should be at least {} MB. "
                "A previous download was probably interrupted. Fix: rm {} && pellum setup --model {}",
                e.path.string(), whole_mb(e.actual_mb), e.model_name, whole_mb(e.expected_min_mb),
                base::text::shell_quote(e.path.string()), shell_word(e.model_name));
          },
          [](const EmptyAudio&) { return std::string("audio file is empty or has zero duration"); },
          [](const UnsupportedFormat& e) { return fmt::format("unsupported audio format: {}", e.format); },
          [](const EmptyTranscript& e) {
            return fmt::format("transcription produced no text (below {} word minimum)", e.min_words);
          },
          [](const NothingToTranscribe& e) {
            // The reason's words, never its name: this text reaches a recovery card.
            return fmt::format("nothing to transcribe: no speech was recorded ({})", reason_words(e.reason));
          },
          [](const TranscriptionFailed& e) { return fmt::format("transcription failed: {}", e.message); },
          [](const CompressedDecoderUnavailable& e) {
            return fmt::format("compressed audio decoder unavailable: {}", e.message);
          },
          [](const EngineNotAvailable& e) {
            return fmt::format("engine '{}' not compiled in — rebuild with: {}", e.engine,
                               engine_build_command(e.engine));
          },
          [](const ParakeetNotFound&) {
            return std::string(
                "parakeet binary not found. Install parakeet.cpp and ensure `parakeet` is in PATH.");
          },
          [](const ParakeetFailed& e) { return fmt::format("parakeet transcription failed: {}", e.message); },
          [](const NativeCaptureStemMixUnavailable& e) {
            return fmt::format(
                "native call capture cannot be transcribed: {}. Pellum could not recover a usable sibling PCM "
                "stem or create its internal mix. The original capture files remain available; retry from "
                "Recovery Center, and if the failure persists share this error at {}.",
                e.reason, forum_url);
          },
          [](const Io& e) { return io_text(e.error); },
      },
      value);
}

std::string WatchError::text() const {
  return std::visit(
      overloaded{
          [](const AlreadyRunning& e) {
            return fmt::format("another watcher is already running (PID in {})", e.pid_file.string());
          },
          [](const DirNotFound& e) { return fmt::format("watch directory does not exist: {}", e.path.string()); },
          [](const MoveError& e) {
            return fmt::format("failed to move file to {}: {}", e.destination.string(), e.error.text());
          },
          [](const NotifyError& e) { return fmt::format("file system watcher error: {}", e.message); },
          [](const Io& e) { return io_text(e.error); },
      },
      value);
}

std::string SearchError::text() const {
  return std::visit(
      overloaded{
          [](const DirNotFound& e) { return fmt::format("search directory does not exist: {}", e.path.string()); },
          [](const FrontmatterParseError& e) {
            return fmt::format("failed to parse frontmatter in {}: {}", e.path.string(), e.message);
          },
          [](const Io& e) { return io_text(e.error); },
          [](const Index& e) { return fmt::format("search index error: {}", e.message); },
      },
      value);
}

std::string MarkdownError::text() const {
  return std::visit(
      overloaded{
          [](const OutputDirError& e) {
            return fmt::format("output directory does not exist and could not be created: {}", e.message);
          },
          [](const SerializationError& e) { return fmt::format("failed to serialize frontmatter: {}", e.message); },
          [](const RenameRefused& e) { return fmt::format("rename refused: {}", e.message); },
          [](const ConcurrentModification&) {
            return std::string("file changed on disk between staging and swap; rewrite aborted");
          },
          [](const AmbiguousSection& e) {
            return fmt::format(
                "ambiguous document: found {} '## {}' sections; refusing to operate on an ambiguous file", e.count,
                e.name);
          },
          [](const EmptyDate&) { return std::string("empty date"); },
          [](const InvalidDate& e) {
            return fmt::format("invalid date `{}` (expected YYYY-MM-DD, local timestamp, or RFC3339 timestamp)",
                               e.text);
          },
          [](const NonexistentLocalTime& e) { return fmt::format("local datetime `{}` does not exist", e.wall); },
          [](const UnknownConsentBasis& e) {
            return fmt::format(
                "unknown consent basis: {}. Use verbal_all_parties, notice_in_invite, recorded_disclosed, na, or "
                "unattested.",
                e.name);
          },
          [](const Io& e) { return io_text(e.error); },
      },
      value);
}

std::string TemplateError::text() const {
  return std::visit(
      overloaded{
          [](const NotFound& e) { return fmt::format("template not found: {}", e.name); },
          [](const Invalid& e) { return fmt::format("invalid template at {}: {}", e.path.string(), e.message); },
          [](const UnsupportedField& e) {
            return fmt::format(
                "template at {} uses field '{}' not supported by this Pellum version (introduced in a later "
                "phase). Upgrade Pellum or remove the field.",
                e.path.string(), e.field);
          },
          [](const InvalidSlug& e) {
            return fmt::format(
                "template at {} has invalid slug '{}': must be lowercase alphanumeric with hyphens (e.g. "
                "'standup', '1-on-1')",
                e.path.string(), e.slug);
          },
          [](const InvalidVersion& e) {
            return fmt::format("template at {} has invalid version '{}': must be semver (e.g. '1.0.0')",
                               e.path.string(), e.version);
          },
          [](const Unrenderable& e) { return e.message; },
          [](const Io& e) { return io_text(e.error); },
      },
      value);
}

std::string VaultError::text() const {
  return std::visit(
      overloaded{
          [](const NotConfigured&) { return std::string("vault not configured — run: pellum vault setup"); },
          [](const VaultPathNotFound& e) { return fmt::format("vault path not found: {}", e.path.string()); },
          [](const PermissionDenied& e) {
            return fmt::format("permission denied: {} — make sure your user may write to this folder",
                               e.path.string());
          },
          [](const ExistingDirectory& e) {
            return fmt::format("cannot create symlink — directory already exists: {}", e.path.string());
          },
          [](const SymlinkFailed& e) { return fmt::format("symlink creation failed: {}", e.message); },
          [](const CopyFailed& e) {
            return fmt::format("vault copy failed for {}: {}", e.path.string(), e.error.text());
          },
          [](const BrokenSymlink& e) {
            return fmt::format("broken symlink at {} (target: {})", e.link.string(), e.target.string());
          },
          [](const Io& e) { return io_text(e.error); },
      },
      value);
}

std::string DictationError::text() const {
  return std::visit(
      overloaded{
          [](const RecordingActive&) {
            return std::string("recording in progress — stop recording before dictating");
          },
          [](const LiveTranscriptActive&) {
            return std::string("live transcript in progress — stop it before dictating");
          },
          [](const VoiceActive&) { return std::string("a voice session is open — close it before dictating"); },
          [](const SensitiveActive& e) { return sensitive_refusal(e.title, "dictating"); },
          [](const AlreadyActive& e) { return fmt::format("dictation already active (PID: {})", e.pid); },
          [](const ClipboardFailed& e) { return fmt::format("clipboard write failed: {}", e.message); },
          [](const AccessibilityDenied&) {
            return std::string("accessibility permission required for auto-paste");
          },
          [](const PermissionBlocked& e) { return e.message; },
          [](const NotActive&) { return std::string("dictation not active"); },
          [](const Io& e) { return io_text(e.error); },
      },
      value);
}

std::string LiveTranscriptError::text() const {
  return std::visit(
      overloaded{
          [](const RecordingActive&) {
            return std::string("recording in progress — stop recording before starting live transcript");
          },
          [](const DictationActive&) {
            return std::string("dictation in progress — stop dictation before starting live transcript");
          },
          [](const VoiceActive&) {
            return std::string("a voice session is open — close it before starting live transcript");
          },
          [](const SensitiveActive& e) { return sensitive_refusal(e.title, "starting live transcript"); },
          [](const AlreadyActive& e) { return fmt::format("live transcript already active (PID: {})", e.pid); },
          [](const PermissionBlocked& e) { return e.message; },
          [](const NoActiveSession&) { return std::string("no live transcript session active"); },
      },
      value);
}

std::string ResummarizeError::text() const {
  return std::visit(
      overloaded{
          [](const Unsupported& e) { return fmt::format("unsupported artifact: {}", e.message); },
          [](const Frontmatter& e) { return fmt::format("frontmatter does not parse: {}", e.message); },
          [](const TemplateUnavailable& e) {
            return fmt::format("template '{}' is unavailable: {} (pass --template to override explicitly)",
                               e.slug, e.reason);
          },
          [](const SummarizeFailed& e) {
            return fmt::format("summarization produced nothing (engine '{}'): {}; file left untouched", e.engine,
                               e.reason);
          },
          [](const ProviderFailed& e) {
            return fmt::format("summary provider failed (engine '{}'): {}; file left untouched", e.engine,
                               e.failure);
          },
          [](const ConcurrentEdit&) {
            return std::string("file changed while summarizing — save your editor and re-run");
          },
          [](const Markdown& e) { return e.error.text(); },
          [](const Io& e) { return io_text(e.error); },
      },
      value);
}

CaptureError::CaptureError(const CaptureError&) = default;
CaptureError::CaptureError(CaptureError&&) noexcept = default;
CaptureError& CaptureError::operator=(const CaptureError&) = default;
CaptureError& CaptureError::operator=(CaptureError&&) noexcept = default;
CaptureError::~CaptureError() = default;
DictationError::DictationError(const DictationError&) = default;
DictationError::DictationError(DictationError&&) noexcept = default;
DictationError& DictationError::operator=(const DictationError&) = default;
DictationError& DictationError::operator=(DictationError&&) noexcept = default;
DictationError::~DictationError() = default;
LiveTranscriptError::LiveTranscriptError(const LiveTranscriptError&) = default;
LiveTranscriptError::LiveTranscriptError(LiveTranscriptError&&) noexcept = default;
LiveTranscriptError& LiveTranscriptError::operator=(const LiveTranscriptError&) = default;
LiveTranscriptError& LiveTranscriptError::operator=(LiveTranscriptError&&) noexcept = default;
LiveTranscriptError::~LiveTranscriptError() = default;

MarkdownError::MarkdownError(const MarkdownError&) = default;
MarkdownError::MarkdownError(MarkdownError&&) noexcept = default;
MarkdownError& MarkdownError::operator=(const MarkdownError&) = default;
MarkdownError& MarkdownError::operator=(MarkdownError&&) noexcept = default;
MarkdownError::~MarkdownError() = default;

OrvaneError::OrvaneError(const OrvaneError&) = default;
OrvaneError::OrvaneError(OrvaneError&&) noexcept = default;
OrvaneError& OrvaneError::operator=(const OrvaneError&) = default;
OrvaneError& OrvaneError::operator=(OrvaneError&&) noexcept = default;
OrvaneError::~OrvaneError() = default;

std::string OrvaneError::text() const {
  return std::visit(overloaded{
                        [](const Io& e) { return io_text(e.error); },
                        [](const auto& inner) { return inner.text(); },
                    },
                    value);
}

}  // namespace orvane
