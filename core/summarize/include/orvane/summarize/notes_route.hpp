// Whether a note's summary is written by the hosted notes gateway: only for an
// ordinary meeting of a user who opted in (consent version 2), is signed in on this
// machine, summarizes without an own-key cloud engine, and whose meeting is neither
// restricted nor in a space kept local.
#pragma once

#include <filesystem>
#include <optional>

#include "orvane/cloud/sync_settings.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/summarize/notes_gateway.hpp"

namespace orvane::summarize::cloud_notes {

enum class NotesAudience { Meeting, Restricted, ExcludedSpace, NotMeeting };

enum class RouteReason { OwnKey, NotOptedIn, Unavailable, SignedOut, Restricted, ExcludedSpace, NotMeeting, Gateway };

struct NotesRoute {
  RouteReason reason = RouteReason::Unavailable;
  std::optional<PellumAi> gateway;  // exactly for Gateway
};

bool uses_own_key(const config::SummarizationConfig& summarization);

NotesAudience audience_of_file(const config::Config& config, const std::filesystem::path& note,
                               const note::markdown::Frontmatter& frontmatter, const cloud::cloud_sync::CloudSettings& settings);

NotesRoute resolve(const config::Config& config, NotesAudience audience);
NotesRoute resolve_new(const config::Config& config, note::markdown::ContentType type);
NotesRoute resolve_for_file(const config::Config& config, const std::filesystem::path& note,
                            const note::markdown::Frontmatter& frontmatter);

}  // namespace orvane::summarize::cloud_notes
