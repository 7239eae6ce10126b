// The speaker correction store `overlays.db` in the per-user home: which person the
// user confirmed for a speaker label of a meeting, bound to the bytes of the meeting
// file, the speaker's lines in it and the note's identity, so the confirmation outlives
// re-processing and a new name or place of the file (a move, a copy, a restore), and
// the note is never changed. Also the
// owner-only file helpers the store and other subsystems share. Reading the whole store
// is overlay_set.hpp.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/io_error.hpp"
#include "orvane/speakers/speaker_confirmations.hpp"
#include "orvane/storage/sqlite.hpp"

namespace orvane::graph::overlays {

using speakers::overlays::SpeakerConfirmation;

struct OverlayError {
  struct Sqlite { storage::sqlite::Error error; };
  struct Io { IoError error; };
  std::variant<Sqlite, Io> value;

  OverlayError(storage::sqlite::Error e) : value(Sqlite{std::move(e)}) {}
  OverlayError(IoError e) : value(Io{std::move(e)}) {}
  // "SQLite error: …" or "IO error: …".
  std::string text() const;
};

template <class T>
using OverlayResult = std::expected<T, OverlayError>;

inline constexpr std::string_view store_file_name = "overlays.db";
inline constexpr int busy_timeout_ms = 5000;

// overlays::orvane_home_dir joined with "overlays.db": where every caller keeps it.
std::filesystem::path default_store_path();

// Makes the folder and its missing ancestors 0700 from the start; the folder itself
// must be a directory (not a link to one) and is narrowed to 0700.
std::expected<void, IoError> ensure_private_dir(const std::filesystem::path& path);
// An existing path must be a regular file (not a link); a missing one is created
// exclusively, 0600, without following a link. Either way it ends 0600.
std::expected<void, IoError> ensure_private_file(const std::filesystem::path& path);
// For a freshly reserved file: 0600 through the handle, then a single-link regular
// file of exactly 0600 or a refusal.
std::expected<void, IoError> secure_private_file_handle(int open_file);

// The store path with its parent made private and resolved to its canonical form.
std::expected<std::filesystem::path, IoError> resolve_store_path(const std::filesystem::path& store_path);
// The store and each of its "-journal", "-wal" and "-shm" siblings that exist are
// owner-only regular files.
std::expected<void, IoError> verify_store_files(const std::filesystem::path& store_path);
// The meeting file's resolved absolute path, or the path as given when it cannot be
// resolved; bytes that are not UTF-8 become U+FFFD.
std::string canonical_meeting_path(const std::filesystem::path& meeting_path);
// "meeting:<canonical path>#speaker:<label>", the label exactly as given.
std::string entity_key(const std::filesystem::path& meeting_path, std::string_view speaker_label);

// A read-write connection on the store, created 0600 when missing, in DELETE journal
// mode with full syncs, its schema made and an older table migrated.
OverlayResult<storage::sqlite::Connection> open_store(const std::filesystem::path& store_path);

// The store's refusal of this label and name ("Use a speaker label and a name of 1–160
// characters without line breaks or control characters."), or none: asked before a
// caller tells the user a name is confirmed.
std::optional<std::string_view> confirmation_refused(std::string_view speaker_label, std::string_view name);

// Confirms `name` for `speaker_label` of the meeting, bound to the SHA-256 of the
// meeting file's bytes as they are now (with the digests of the label's lines and of
// the note's identity written beside it). `previous_name` is what the label showed
// before (the caller's speaker map); `note` says where the confirmation came from
// ("desktop confirm", "palette confirm"). Nothing is opened before the texts pass.
OverlayResult<SpeakerConfirmation> write_speaker_confirmation_at(const std::filesystem::path& store_path,
                                                                 const std::filesystem::path& meeting_path,
                                                                 std::string_view speaker_label, std::string_view name,
                                                                 const std::optional<std::string>& previous_name,
                                                                 const std::optional<std::string>& note);
// The same into default_store_path().
OverlayResult<SpeakerConfirmation> write_speaker_confirmation(const std::filesystem::path& meeting_path,
                                                              std::string_view speaker_label, std::string_view name,
                                                              const std::optional<std::string>& previous_name,
                                                              const std::optional<std::string>& note);

}  // namespace orvane::graph::overlays
