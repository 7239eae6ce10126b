#include "orvane/summarize/notes_route.hpp"

#include "orvane/base/paths.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/config/live_backend.hpp"

namespace orvane::summarize::cloud_notes {
namespace {

std::filesystem::path cloud_dir() { return base::data_dir() / "cloud"; }

bool route_opted_in(const cloud::cloud_sync::CloudSettings& settings) {
  return settings.ai_notes && settings.ai_notes_consent == cloud::cloud_sync::current_ai_notes_consent;
}

bool listed(const std::vector<std::string>& spaces, const std::string& space) {
  return std::ranges::find(spaces, space) != spaces.end();
}

}  // namespace

bool uses_own_key(const config::SummarizationConfig& s) {
  if (s.engine == "claude" || s.engine == "openai" || s.engine == "mistral") return true;
  if (s.engine == "openai-compatible" || s.engine == "openai_compatible")
    return !config::openai_compatible_base_url_is_local(s.openai_compatible_base_url);
  return false;
}

NotesAudience audience_of_file(const config::Config& config, const std::filesystem::path& note,
                               const note::markdown::Frontmatter& frontmatter, const cloud::cloud_sync::CloudSettings& settings) {
  std::optional<std::string> space;
  auto store = calendar::meeting_spaces::load(config.output_dir);
  if (!store) {
    // Without the spaces file nobody can tell whether the meeting is kept local.
    if (!settings.excluded_spaces.empty()) return NotesAudience::ExcludedSpace;
  } else if (auto key = calendar::meeting_spaces::meeting_key(config.output_dir, note)) {
    if (const auto found = store->assignments.find(*key); found != store->assignments.end()) space = found->second.space;
  }
  if (frontmatter.type != note::markdown::ContentType::Meeting) return NotesAudience::NotMeeting;
  if (frontmatter.sensitivity == note::markdown::Sensitivity::Restricted) return NotesAudience::Restricted;
  if (space && listed(settings.excluded_spaces, *space)) return NotesAudience::ExcludedSpace;
  return NotesAudience::Meeting;
}

NotesRoute resolve(const config::Config& config, NotesAudience audience) {
  const cloud::cloud_sync::CloudSettings settings = cloud::cloud_sync::load_settings(cloud_dir());
  const std::optional<cloud::cloud_sync::Endpoint> endpoint = cloud::cloud_sync::Endpoint::configured();
  const std::optional<GatewaySession> session = GatewaySession::current();
  const bool own_key = uses_own_key(config.summarization);
  if (!route_opted_in(settings) || own_key || !session || !endpoint) {
    return {own_key ? RouteReason::OwnKey : !route_opted_in(settings) ? RouteReason::NotOptedIn : RouteReason::Unavailable,
            std::nullopt};
  }
  switch (audience) {
    case NotesAudience::ExcludedSpace: return {RouteReason::ExcludedSpace, std::nullopt};
    case NotesAudience::NotMeeting: return {RouteReason::NotMeeting, std::nullopt};
    case NotesAudience::Restricted: return {RouteReason::Restricted, std::nullopt};
    case NotesAudience::Meeting: break;
  }
  if (!session->signed_in || !session->signed_in()) return {RouteReason::SignedOut, std::nullopt};
  return {RouteReason::Gateway, PellumAi{*endpoint, cloud_dir(), std::chrono::seconds(360), session->access_token}};
}

NotesRoute resolve_new(const config::Config& config, note::markdown::ContentType type) {
  return resolve(config, type == note::markdown::ContentType::Meeting ? NotesAudience::Meeting : NotesAudience::NotMeeting);
}

NotesRoute resolve_for_file(const config::Config& config, const std::filesystem::path& note,
                            const note::markdown::Frontmatter& frontmatter) {
  const cloud::cloud_sync::CloudSettings settings = cloud::cloud_sync::load_settings(cloud_dir());
  return resolve(config, audience_of_file(config, note, frontmatter, settings));
}

}  // namespace orvane::summarize::cloud_notes
