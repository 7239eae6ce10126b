// The module error types of the core library and `OrvaneError`, which wraps them for
// functions that cross module borders. Every type has one shape: a struct per
// variant inside a std::variant, a converting constructor from each variant (and
// from IoError where there is an `Io` variant), `text()` for the fixed display text
// that the command line prints and the step log records, and `cause()` for the I/O
// error underneath, if any.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvane/base/io_error.hpp"

namespace orvane {

// Where "share this error at ..." points.
inline constexpr std::string_view forum_url = "https://github.com/pellum/pellum/discussions";

namespace detail {

template <class T, class Variant>
struct is_alternative : std::false_type {};
template <class T, class... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

template <class T, class Variant>
concept AlternativeOf = is_alternative<std::remove_cvref_t<T>, Variant>::value;

}  // namespace detail

struct ConfigError {
  struct Io { IoError error; };
  struct ParseError { std::filesystem::path path; std::string message; };
  struct UnknownKnowledgeAdapter { std::string name; };  // lower-cased as it was looked up
  struct DictationRefused { std::string message; };      // the first problem, as shown to the user
  using Variant = std::variant<Io, ParseError, UnknownKnowledgeAdapter, DictationRefused>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ConfigError(A alt) : value(std::move(alt)) {}
  ConfigError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

struct PidError {
  struct AlreadyRecording { std::uint32_t pid = 0; };
  struct NotRecording {};
  struct StalePid { std::uint32_t pid = 0; };
  struct Io { IoError error; };
  using Variant = std::variant<AlreadyRecording, NotRecording, StalePid, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  PidError(A alt) : value(std::move(alt)) {}
  PidError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

struct CaptureError {
  struct DeviceNotFound {};
  struct AlreadyRecording { std::uint32_t pid = 0; };
  struct CaptureOwnerBusy {};
  struct NotRecording {};
  struct StaleRecording { std::uint32_t pid = 0; };
  struct EmptyRecording {};
  struct StorageRetiring {};
  struct Io { IoError error; };
  using Variant = std::variant<DeviceNotFound, AlreadyRecording, CaptureOwnerBusy, NotRecording,
                               StaleRecording, EmptyRecording, StorageRetiring, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  CaptureError(A alt) : value(std::move(alt)) {}
  CaptureError(IoError error) : value(Io{std::move(error)}) {}
  // Out of line: g++ 12 inlines the variant's move and then warns, wrongly, that the
  // alternatives it did not pick may be used uninitialised.
  CaptureError(const CaptureError&);
  CaptureError(CaptureError&&) noexcept;
  CaptureError& operator=(const CaptureError&);
  CaptureError& operator=(CaptureError&&) noexcept;
  ~CaptureError();
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

// Why a recording held nothing to transcribe.
enum class NothingToTranscribeReason { NoSpeech, MicrophoneSilent, CallAudioSilent, Busy, Panicked, TimedOut };

// "NoSpeech", "MicrophoneSilent", ...: the logs' name.
std::string_view reason_name(NothingToTranscribeReason reason);
// The reason in words, as a person is told it: "the microphone sent no sound", ...
std::string_view reason_words(NothingToTranscribeReason reason);

struct TranscribeError {
  struct ModelNotFound { std::string hint; };  // what to do about it
  struct ModelLoadError { std::string message; };
  struct ModelTruncated {
    std::filesystem::path path;
    std::string model_name;
    double actual_mb = 0;
    double expected_min_mb = 0;
  };
  struct EmptyAudio {};
  struct UnsupportedFormat { std::string format; };
  struct EmptyTranscript { std::size_t min_words = 0; };
  struct NothingToTranscribe { NothingToTranscribeReason reason = NothingToTranscribeReason::NoSpeech; };
  struct TranscriptionFailed { std::string message; };
  struct CompressedDecoderUnavailable { std::string message; };
  struct EngineNotAvailable { std::string engine; };
  struct ParakeetNotFound {};
  struct ParakeetFailed { std::string message; };
  struct NativeCaptureStemMixUnavailable { std::string reason; };
  struct Io { IoError error; };
  using Variant = std::variant<ModelNotFound, ModelLoadError, ModelTruncated, EmptyAudio, UnsupportedFormat,
                               EmptyTranscript, NothingToTranscribe, TranscriptionFailed,
                               CompressedDecoderUnavailable, EngineNotAvailable, ParakeetNotFound,
                               ParakeetFailed, NativeCaptureStemMixUnavailable, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  TranscribeError(A alt) : value(std::move(alt)) {}
  TranscribeError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

struct WatchError {
  struct AlreadyRunning { std::filesystem::path pid_file; };
  struct DirNotFound { std::filesystem::path path; };
  struct MoveError { std::filesystem::path destination; IoError error; };
  struct NotifyError { std::string message; };
  struct Io { IoError error; };
  using Variant = std::variant<AlreadyRunning, DirNotFound, MoveError, NotifyError, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  WatchError(A alt) : value(std::move(alt)) {}
  WatchError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

struct SearchError {
  struct DirNotFound { std::filesystem::path path; };
  struct FrontmatterParseError { std::filesystem::path path; std::string message; };
  struct Io { IoError error; };
  struct Index { std::string message; };
  using Variant = std::variant<DirNotFound, FrontmatterParseError, Io, Index>;

  template <orvane::detail::AlternativeOf<Variant> A>
  SearchError(A alt) : value(std::move(alt)) {}
  SearchError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

struct MarkdownError {
  struct OutputDirError { std::string message; };
  struct SerializationError { std::string message; };
  struct RenameRefused { std::string message; };
  struct ConcurrentModification {};
  struct AmbiguousSection { std::string name; std::size_t count = 0; };
  // A front-matter date or a consent basis given as text that does not read.
  struct EmptyDate {};
  struct InvalidDate { std::string text; };
  struct NonexistentLocalTime { std::string wall; };  // a wall time the clock skipped
  struct UnknownConsentBasis { std::string name; };
  struct Io { IoError error; };
  using Variant = std::variant<OutputDirError, SerializationError, RenameRefused, ConcurrentModification,
                               AmbiguousSection, EmptyDate, InvalidDate, NonexistentLocalTime,
                               UnknownConsentBasis, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  MarkdownError(A alt) : value(std::move(alt)) {}
  MarkdownError(IoError error) : value(Io{std::move(error)}) {}
  // Out of line, for the reason CaptureError gives.
  MarkdownError(const MarkdownError&);
  MarkdownError(MarkdownError&&) noexcept;
  MarkdownError& operator=(const MarkdownError&);
  MarkdownError& operator=(MarkdownError&&) noexcept;
  ~MarkdownError();
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

struct TemplateError {
  struct NotFound { std::string name; };
  struct Invalid { std::filesystem::path path; std::string message; };
  struct UnsupportedField { std::filesystem::path path; std::string field; };
  struct InvalidSlug { std::filesystem::path path; std::string slug; };
  struct InvalidVersion { std::filesystem::path path; std::string version; };
  struct Unrenderable { std::string message; };  // the YAML emitter's problem
  struct Io { IoError error; };
  using Variant = std::variant<NotFound, Invalid, UnsupportedField, InvalidSlug, InvalidVersion, Unrenderable, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  TemplateError(A alt) : value(std::move(alt)) {}
  TemplateError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

struct VaultError {
  struct NotConfigured {};
  struct VaultPathNotFound { std::filesystem::path path; };
  struct PermissionDenied { std::filesystem::path path; };
  struct ExistingDirectory { std::filesystem::path path; };
  struct SymlinkFailed { std::string message; };
  struct CopyFailed { std::filesystem::path path; IoError error; };
  struct BrokenSymlink { std::filesystem::path link; std::filesystem::path target; };
  struct Io { IoError error; };
  using Variant = std::variant<NotConfigured, VaultPathNotFound, PermissionDenied, ExistingDirectory,
                               SymlinkFailed, CopyFailed, BrokenSymlink, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  VaultError(A alt) : value(std::move(alt)) {}
  VaultError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

// Why a capture (a dictation, a live transcript, a voice sample) does not start while
// the sensitive meeting `title` runs, ending "stop it before <before>".
std::string sensitive_refusal(std::string_view title, std::string_view before);

struct DictationError {
  struct RecordingActive {};
  struct LiveTranscriptActive {};
  struct VoiceActive {};
  struct SensitiveActive { std::string title; };
  struct AlreadyActive { std::uint32_t pid = 0; };
  struct ClipboardFailed { std::string message; };
  struct AccessibilityDenied {};
  struct PermissionBlocked { std::string message; };  // shown as it is
  struct NotActive {};
  struct Io { IoError error; };
  using Variant = std::variant<RecordingActive, LiveTranscriptActive, VoiceActive, SensitiveActive, AlreadyActive,
                               ClipboardFailed, AccessibilityDenied, PermissionBlocked, NotActive, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  DictationError(A alt) : value(std::move(alt)) {}
  DictationError(IoError error) : value(Io{std::move(error)}) {}
  // Out of line, as CaptureError's: g++ 12 inlines the variant's move and then warns,
  // wrongly, that the alternatives it did not pick may be used uninitialised.
  DictationError(const DictationError&);
  DictationError(DictationError&&) noexcept;
  DictationError& operator=(const DictationError&);
  DictationError& operator=(DictationError&&) noexcept;
  ~DictationError();
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

// No I/O variant: these failures are all refusals, never the file system's.
struct LiveTranscriptError {
  struct RecordingActive {};
  struct DictationActive {};
  struct VoiceActive {};
  struct SensitiveActive { std::string title; };
  struct AlreadyActive { std::uint32_t pid = 0; };
  struct PermissionBlocked { std::string message; };  // shown as it is
  struct NoActiveSession {};
  using Variant = std::variant<RecordingActive, DictationActive, VoiceActive, SensitiveActive, AlreadyActive,
                               PermissionBlocked, NoActiveSession>;

  template <orvane::detail::AlternativeOf<Variant> A>
  LiveTranscriptError(A alt) : value(std::move(alt)) {}
  // Out of line, as CaptureError's: g++ 12 inlines the variant's move and then warns,
  // wrongly, that the alternatives it did not pick may be used uninitialised.
  LiveTranscriptError(const LiveTranscriptError&);
  LiveTranscriptError(LiveTranscriptError&&) noexcept;
  LiveTranscriptError& operator=(const LiveTranscriptError&);
  LiveTranscriptError& operator=(LiveTranscriptError&&) noexcept;
  ~LiveTranscriptError();
  std::string text() const;
  const IoError* cause() const { return nullptr; }

  Variant value;
};

// Re-summarizing an existing note; reported on its own, never inside OrvaneError.
struct ResummarizeError {
  struct Unsupported { std::string message; };
  struct Frontmatter { std::string message; };
  struct TemplateUnavailable { std::string slug; std::string reason; };
  struct SummarizeFailed { std::string engine; std::string reason; };
  struct ProviderFailed { std::string engine; std::string failure; };  // the provider's own text
  struct ConcurrentEdit {};
  struct Markdown { MarkdownError error; };  // shown as the inner text
  struct Io { IoError error; };
  using Variant = std::variant<Unsupported, Frontmatter, TemplateUnavailable, SummarizeFailed,
                               ProviderFailed, ConcurrentEdit, Markdown, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ResummarizeError(A alt) : value(std::move(alt)) {}
  ResummarizeError(MarkdownError error) : value(Markdown{std::move(error)}) {}
  ResummarizeError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

// The core-wide error: each module error shows its own text unchanged.
struct OrvaneError {
  struct Io { IoError error; };
  using Variant = std::variant<CaptureError, TranscribeError, WatchError, SearchError, ConfigError,
                               MarkdownError, VaultError, PidError, DictationError, LiveTranscriptError,
                               TemplateError, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  OrvaneError(A alt) : value(std::move(alt)) {}
  OrvaneError(IoError error) : value(Io{std::move(error)}) {}
  // Defined once in base: copying or moving the variant of every module's error costs a
  // visit table per alternative, too much to compile again in every file that passes one on.
  OrvaneError(const OrvaneError&);
  OrvaneError(OrvaneError&&) noexcept;
  OrvaneError& operator=(const OrvaneError&);
  OrvaneError& operator=(OrvaneError&&) noexcept;
  ~OrvaneError();
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

}  // namespace orvane
