// Rules the query and re-processing commands share about meetings: the audited
// override that lets a command include restricted meetings, and the re-check of a
// meeting snapshot before a command publishes what it derived from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "orvane/search/authorized_read.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_app {

// Nothing when no override was requested. Under a denying assistant policy the request
// fails ("restricted meeting access is unavailable in this assistant session (surface)")
// and nothing is written; otherwise a "sensitivity.override" event names the surface
// ("cli.search", "cli.get", ...). A failed append is one warning on standard error and
// the command goes on: the user asked, and the policy allows it.
CliResult<> authorize_restricted_override(bool requested, std::string_view surface);

// A meeting argument as every command that takes one reads it: a note's file name
// ("2026-03-17-standup.md", looked up in the library whatever the working folder), a
// path relative to the meetings folder, an existing path, which must lie in the meetings folder ("path {} is outside the
// meetings directory ({})"), or a slug that names exactly one active note
// (unique_slug_match: several are refused with each listed). A word is never searched for: a command that rewrites a note acts only on
// the one the user named. Nothing matched is "no {noun} found matching: {arg}". The
// result is canonical.
CliResult<std::filesystem::path> resolve_meeting_arg(std::string_view arg, const config::Config& config,
                                                     std::string_view noun);

// The one active note a slug names: an exact stem wins, then a single stem that
// contains it. Several equal matches are refused with every candidate listed
// ("{slug} names {n} meetings; give the full file name or path of one:"), so no
// command acts on whichever sorts first. A file name ("{stem}.md") names the notes of
// that stem alone; two that share it ask for a path. Nothing when the text is a path,
// the walk fails or nothing matches; the caller says "not found" in its own words.
CliResult<std::optional<std::filesystem::path>> unique_slug_match(std::string_view slug, const config::Config& config);

// A path relative to the meetings folder ("memos/2026-03-17-standup.md", as the
// library's own listings show one), when it names an entry there; a bare name, an
// absolute path or one that climbs with ".." is not one. The working folder is anywhere, so this form is looked up
// in the library before it.
std::optional<std::filesystem::path> in_meetings_folder(std::string_view arg, const config::Config& config);

// The note a meeting's link ("pellum://meeting/<id>") or id names, as the desktop routes
// the link (`calendar_notes::meeting_link::route`); an id that names two notes nothing
// tells apart is refused with each listed. None when the argument is neither, or names
// no note.
CliResult<std::optional<std::filesystem::path>> meeting_named_by_id(std::string_view arg, const config::Config& config);

// The note a `get`-style argument names: a meeting's link or id (`meeting_named_by_id`),
// then the one slug match (several are refused as
// above), then the slug as the search resolves it, then a path relative to the
// meetings folder, then an existing path as given.
// Nothing when none of them names a file.
CliResult<std::optional<std::filesystem::path>> slug_or_path(const std::string& slug, const config::Config& config);

// A meeting snapshot that changed on disk or lost its authorization before output.
// Under a denying assistant policy: "meeting changed or became unavailable under the
// active assistant policy"; with no policy in force the policy is no part of the cause:
// "meeting changed or was removed while the command ran".
CliError meeting_changed_error();

// The snapshot is still byte for byte the note on disk and still authorized; any
// failure is meeting_changed_error().
CliResult<> reauthorize_meeting_snapshot(const search::AuthorizedMeetingSnapshot& snapshot, const config::Config& config);

}  // namespace orvane::cli_app
