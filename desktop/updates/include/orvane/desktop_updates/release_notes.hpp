// Release notes and what's new: the notes compiled into the program, the reader that
// also turns an update offer's notes into the highlights shown with it, and the three
// commands behind the What's New sheet. The version the user last acknowledged is kept
// in `whats-new.json` in the data directory, {"last_seen_version", "generation"}: each
// write raises the generation under the file's lock, so two windows that write at once
// leave the later change, never a mix or an older copy.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/desktop_updates/whats_new_error.hpp"

namespace orvane::desktop_updates::commands {

struct ReleaseHighlight {
  std::string title;  // never empty
  std::string detail;
  bool operator==(const ReleaseHighlight&) const = default;
};

struct ReleaseNote {
  std::string version;  // trimmed; reads as a semantic version
  std::vector<ReleaseHighlight> highlights;
  std::vector<std::string> smaller;
  std::string notes;  // trimmed Markdown; empty when missing
  bool operator==(const ReleaseNote&) const = default;
};

// The notes compiled into the program, newest first.
std::string_view release_notes_document();

// The entries of a release-notes text ({"releases": [...]}, a list, or one entry);
// malformed entries are skipped and a text that is not JSON has none.
std::vector<ReleaseNote> parse_release_notes(std::string_view text);

// {version, highlights, smaller, body}.
nlohmann::json release_note_json(const ReleaseNote& note);

// The first entry's {highlights, smaller}, or null when there is none or it has
// neither.
nlohmann::json release_highlights(std::string_view text);

// The entries of `document` newer than `last_seen` and not newer than `running`, newest
// first, one per version; only the running version's when `last_seen` is not a version.
std::vector<ReleaseNote> whats_new_since(std::string_view last_seen, std::string_view running,
                                         std::string_view document = release_notes_document());

struct WhatsNewFile {
  std::string last_seen_version;
  std::uint64_t generation = 0;
};

// `whats-new.json` in `data_dir`.
std::filesystem::path whats_new_path(const std::filesystem::path& data_dir);

// Empty for a missing, unreadable or foreign file.
std::string read_last_seen_version(const std::filesystem::path& data_dir);

struct WhatsNewServices {
  std::filesystem::path data_dir;
  std::string running_version;  // the program's; empty when missing
  std::string_view document = release_notes_document();
};

// {show} alone when nothing is to be shown (the first start records the running
// version); else {show, version, previousVersion, releases}. Never fails.
nlohmann::json cmd_check_whats_new(const WhatsNewServices& services);

// The running version's notes: {show, version, previousVersion, releases}, or "App
// version is unavailable.".
std::expected<nlohmann::json, WhatsNewError> cmd_get_whats_new(const WhatsNewServices& services);

// Records the running version as seen; the file system's words on failure.
std::expected<void, WhatsNewError> cmd_dismiss_whats_new(const WhatsNewServices& services);

}  // namespace orvane::desktop_updates::commands
