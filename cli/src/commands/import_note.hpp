// What the archive importers share: the title slug of a note's file name, JSON-quoted
// front-matter values, the meetings folder made ready, and a new note created so that
// it never replaces a file and is owner-only from its first byte.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "orvane/base/io_error.hpp"

namespace orvane::cli {

// Lower-cased; every run of characters that are not Unicode letters or digits joins
// the rest with one "-" ("Q3 Planning: Kick-off!" gives "q3-planning-kick-off").
std::string title_slug(std::string_view title);

// A double-quoted JSON string, which YAML reads back as the same text; invalid UTF-8
// is replaced first.
std::string json_string(std::string_view text);

// The folder created with its missing parents (owner-only), then resolved.
std::expected<std::filesystem::path, IoError> prepare_output_dir(const std::filesystem::path& dir);

enum class NoteCreated { Written, Exists };

// Creates `name` (one plain entry name) in `dir` with O_EXCL, mode 0600, writes and
// syncs it. A name taken, even meanwhile, is Exists and nothing is touched; a failed
// write removes the file it created.
std::expected<NoteCreated, IoError> create_note(const std::filesystem::path& dir, std::string_view name,
                                                std::string_view text);

// The result record both importers print, members in alphabetical order.
CliResult<> print_import_record(bool dry_run, std::size_t imported, const std::filesystem::path& output_dir,
                                std::size_t skipped, std::string_view source);

}  // namespace orvane::cli
