// The desktop context store, "context.db" in the data directory: one session per
// recording, quick thought, dictation or live transcript, the events seen while it ran
// and links to what it produced or used. The desktop, its processing worker and the
// command line share the file through SQLite's locks, so every public operation opens
// its own connection and closes it before returning; the three that take a connection
// run inside a transaction their caller holds.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/storage/sqlite.hpp"

namespace orvane::graph::context_store {

using base::timefmt::DateTime;
using note::markdown::ContentType;
using storage::sqlite::Connection;

// Each enumeration's first value is what an unrecognised stored text reads back as.
enum class ContextSessionType : std::uint8_t { Recording, LiveTranscript, MemoWindow, FocusSession };
enum class ContextSessionState : std::uint8_t { Active, Processing, Complete, Failed, Discarded };
enum class ContextEventSource : std::uint8_t { AppFocus, WindowFocus, BrowserPage, Clipboard, ScreenshotRef, Accessibility };
enum class ContextPrivacyScope : std::uint8_t { Normal, Filtered, Redacted };
enum class ContextLinkKind : std::uint8_t {
  Job, AudioCapture, MarkdownArtifact, LiveTranscriptJsonl, LiveTranscriptWav, ScreenshotDirectory, PreservedCapture,
};
// An unrecognised stored text reads back as none.
enum class CaptureMode : std::uint8_t { Meeting, QuickThought, Dictation, LiveTranscript };

struct ContextStoreError {
  struct Database { storage::sqlite::Error error; };
  struct Io { IoError error; };
  struct Json { std::string message; };
  struct InvalidTimestamp { std::string stored; std::string reason; };
  struct InvalidRequest { std::string message; };
  using Variant = std::variant<Database, Io, Json, InvalidTimestamp, InvalidRequest>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ContextStoreError(A alt) : value(std::move(alt)) {}
  ContextStoreError(storage::sqlite::Error error) : value(Database{std::move(error)}) {}
  ContextStoreError(IoError error) : value(Io{std::move(error)}) {}
  // "SQLite error: {}", "IO error: {}", "JSON error: {}", "invalid timestamp '{}': {}",
  // "invalid context request: {}".
  std::string text() const;

  Variant value;
};

template <class T>
using ContextResult = std::expected<T, ContextStoreError>;

struct NewContextSession {
  std::optional<std::string> title;
  json::Json metadata;
  DateTime started_at;
  ContextSessionType session_type = ContextSessionType::Recording;
  std::optional<CaptureMode> capture_mode{};
  std::optional<ContentType> content_type{};
};

struct ContextSession {
  std::string id;
  ContextSessionType session_type = ContextSessionType::Recording;
  ContextSessionState state = ContextSessionState::Active;
  std::optional<CaptureMode> capture_mode;
  std::optional<ContentType> content_type;
  std::optional<std::string> title;
  DateTime started_at;
  std::optional<DateTime> ended_at;
  json::Json metadata;
};

struct NewContextEvent {
  DateTime observed_at;
  ContextEventSource source = ContextEventSource::AppFocus;
  ContextPrivacyScope privacy_scope = ContextPrivacyScope::Normal;
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> window_title;
  std::optional<std::string> url;
  std::optional<std::string> domain;
  std::optional<std::string> artifact_path;
  json::Json metadata;
};

struct ContextEvent {
  std::int64_t id = 0;
  std::string session_id;
  DateTime observed_at;
  ContextEventSource source = ContextEventSource::AppFocus;
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> window_title;
  std::optional<std::string> url;
  std::optional<std::string> domain;
  std::optional<std::string> artifact_path;
  ContextPrivacyScope privacy_scope = ContextPrivacyScope::Normal;
  json::Json metadata;
};

struct ContextLink {
  std::string session_id;
  ContextLinkKind kind = ContextLinkKind::Job;
  std::string target;
  DateTime linked_at;
  json::Json metadata;
};

// The stored texts ("recording", "screenshot-directory", ...).
std::string_view text(ContextSessionType v);
std::string_view text(ContextSessionState v);
std::string_view text(ContextEventSource v);
std::string_view text(ContextPrivacyScope v);
std::string_view text(ContextLinkKind v);
std::string_view text(CaptureMode v);

// "<data>/context.db", after making the data directory (0700); a failure to make it is
// left for the open to report.
std::filesystem::path db_path();
// A connection with foreign keys on, WAL, synchronous NORMAL and a 5000 ms busy
// timeout, the schema made when missing and `schema_version` "1". A new file is created
// 0600 before SQLite opens it; an existing one is opened without following a link.
ContextResult<Connection> open_db_at(const std::filesystem::path& path);

ContextResult<ContextSession> start_session(const NewContextSession& session);
// An unknown session fails on the foreign key.
ContextResult<ContextEvent> append_event(std::string_view session_id, const NewContextEvent& event);
ContextResult<void> upsert_link(std::string_view session_id, ContextLinkKind kind, std::string_view target,
                                const json::Json& metadata);
ContextResult<void> update_session_state(std::string_view id, ContextSessionState state,
                                         const std::optional<DateTime>& ended_at,
                                         const std::optional<std::string>& title,
                                         const std::optional<ContentType>& content_type, const json::Json& patch);
// Ordered by `linked_at`, then insertion; empty for an unknown session.
ContextResult<std::vector<ContextLink>> list_links_for_session(std::string_view id);
// Of the active sessions, the one that started last.
ContextResult<std::optional<ContextSession>> latest_active_context_session();

// ---- On a connection the caller holds --------------------------------------------

ContextResult<std::optional<ContextSession>> query_session_by_id(Connection& db, std::string_view id);
// append_event on a connection the caller holds, so that a writer of many events may
// put them in one transaction.
ContextResult<ContextEvent> append_event(Connection& db, std::string_view session_id, const NewContextEvent& event);
// Sets the state and merges `patch` into the metadata (null keeps it, an object merges
// key by key, anything else replaces it); absent times, titles and types keep theirs.
// An unknown id changes nothing and succeeds.
ContextResult<void> apply_session_state(Connection& db, std::string_view id, ContextSessionState state,
                                        const std::optional<DateTime>& ended_at,
                                        const std::optional<std::string>& title,
                                        const std::optional<ContentType>& content_type, const json::Json& patch);
// Inserts the link, or refreshes `linked_at` and metadata of the same (session, kind,
// target). An unknown session fails on the foreign key.
ContextResult<void> insert_link(Connection& db, std::string_view session_id, ContextLinkKind kind,
                                std::string_view target, const json::Json& metadata);

// ---- Encodings the store's neighbours share --------------------------------------

// RFC 3339 with a numeric offset, never "Z".
std::string store_timestamp(const DateTime& at);
// Compact JSON, object keys in ascending byte order, null and {} as "{}".
ContextResult<std::string> metadata_text(const json::Json& metadata);
// A path as a link target or artifact path: its bytes as UTF-8, invalid ones replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace orvane::graph::context_store

namespace orvane::json {

template <>
struct EnumForms<graph::context_store::ContextSessionType> {
  static constexpr std::array<std::string_view, 4> forms = {"recording", "live-transcript", "memo-window",
                                                            "focus-session"};
};
template <>
struct EnumForms<graph::context_store::ContextSessionState> {
  static constexpr std::array<std::string_view, 5> forms = {"active", "processing", "complete", "failed",
                                                            "discarded"};
};
template <>
struct EnumForms<graph::context_store::ContextEventSource> {
  static constexpr std::array<std::string_view, 6> forms = {"app-focus",      "window-focus", "browser-page",
                                                            "clipboard",      "screenshot-ref", "accessibility"};
};
template <>
struct EnumForms<graph::context_store::ContextPrivacyScope> {
  static constexpr std::array<std::string_view, 3> forms = {"normal", "filtered", "redacted"};
};
template <>
struct EnumForms<graph::context_store::ContextLinkKind> {
  static constexpr std::array<std::string_view, 7> forms = {
      "job", "audio-capture", "markdown-artifact", "live-transcript-jsonl", "live-transcript-wav",
      "screenshot-directory", "preserved-capture"};
};
template <>
struct EnumForms<graph::context_store::CaptureMode> {
  static constexpr std::array<std::string_view, 4> forms = {"meeting", "quick-thought", "dictation",
                                                            "live-transcript"};
};

}  // namespace orvane::json
