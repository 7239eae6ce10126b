// The journal of a meeting deletion: `<stem>.delete.json` in the `.pellum-mutations`
// directory beside the note. It names the note and every artifact the deletion will
// remove, so that an interrupted deletion can be finished or rolled back. Reading
// never changes the journal; comparing it with the meeting at hand is the deletion's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/io_error.hpp"
#include "orvane/json/record.hpp"

namespace orvane::meeting_delete {

// A journal larger than this is refused before it is parsed.
inline constexpr std::size_t journal_budget = 65536;

struct Artifact {
  std::string name;
  std::string digest;  // SHA-256 of the content, opaque here

  static const json::Record<Artifact>& json_record();
  bool operator==(const Artifact&) const = default;
};

struct Journal {
  std::uint32_t version = 0;
  std::filesystem::path path;
  bool with_audio = false;
  bool committed = false;
  std::vector<Artifact> artifacts;

  static const json::Record<Journal>& json_record();
  bool operator==(const Journal&) const = default;
};

// The journal's bytes: more than `journal_budget` fails with "deletion journal exceeds
// its bound" before any parsing.
json::Read<Journal> parse_journal(std::string_view bytes);
std::string journal_text(const Journal& journal);

// Where the note's deletion journal lives: the name the meeting mutation lock checks
// (<note's folder>/.pellum-mutations/<key>.delete.json), so a pending deletion closes
// the note to writers.
std::expected<std::filesystem::path, IoError> journal_path(const std::filesystem::path& note);

// Binds the journal through the no-follow file layer, reads at most the bound, checks
// that the path still names the file that was read, and only then parses. Every failure,
// the JSON reader's included (kind InvalidData), comes back as an error.
std::expected<Journal, IoError> read_journal(const std::filesystem::path& journal);

}  // namespace orvane::meeting_delete
