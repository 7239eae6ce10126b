// What an importer of another note product's export yields: the meetings it read, the
// rows it refused, and the interface every such reader implements. `GranolaCsv`, the
// reader of Granola's CSV export, is the one implementation; a further product would
// be one more, asked in turn the same way.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/agents_import/agents_import_error.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::agents_import {

// One meeting read from an export. At least one of summary, notes and transcript is there.
struct ImportedMeeting {
  std::string source_id;  // the export's own id, trimmed: 1 to 200 bytes, no control characters
  std::string title;      // the repaired title
  std::vector<std::string> attendees;
  std::string source_sha256;  // 64 lowercase hex digits over the row's content
  std::optional<std::string> original_title;
  std::optional<std::string> summary;
  std::optional<std::string> notes;
  std::optional<std::string> transcript;
  std::string source = "granola";
  base::timefmt::DateTime created;  // the start as written, with its offset
  bool title_needs_review = false;
  bool transcript_has_speakers = false;

  bool operator==(const ImportedMeeting&) const = default;
};

// A row (or a whole file, with an empty location) that was not imported.
struct ImportProblem {
  std::string file;      // display name of the export file
  std::string location;  // "row <n>", or empty
  std::string message;

  bool operator==(const ImportProblem&) const = default;
};

struct ParsedExport {
  std::vector<ImportedMeeting> meetings;  // row order
  std::vector<ImportProblem> problems;    // row order
  std::string source = "granola";
};

// A reader of one product's export. It holds no state.
class Importer {
 public:
  virtual ~Importer() = default;
  // Whether this importer reads the file; only the path's file name is looked at. The
  // text is UTF-8 with any byte-order mark already removed. Never fails.
  virtual bool recognizes(const std::filesystem::path& path, std::string_view text) const = 0;
  // The whole export, or the sentence that says why the file cannot be read; a bad
  // row is a problem inside the result and never stops the parse.
  virtual std::expected<ParsedExport, AgentsImportError> parse(std::string_view display_name,
                                                               std::string_view text) const = 0;
};

class GranolaCsv final : public Importer {
 public:
  bool recognizes(const std::filesystem::path& path, std::string_view text) const override;
  std::expected<ParsedExport, AgentsImportError> parse(std::string_view display_name,
                                                       std::string_view text) const override;
};

// The importers asked in turn; Granola's CSV is the only one.
const std::vector<const Importer*>& all_importers();

// The extension of the last path component, or none: ".csv", "." and ".." have none.
std::optional<std::string> file_extension(const std::filesystem::path& path);

// A full RFC 3339 date-time as exports write it: four-digit year, 'T', 't' or one
// space, a second of 60 allowed, any fraction, then 'Z', 'z' or "+HH:MM"/"-HH:MM"
// within a day, nothing after. None for anything else (a bare date, "+0100").
std::optional<base::timefmt::DateTime> parse_export_datetime(std::string_view text);

}  // namespace orvane::agents_import
