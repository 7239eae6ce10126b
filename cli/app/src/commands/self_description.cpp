#include "commands/self_description.hpp"

#include <map>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "orvane/note/frontmatter_schema.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/cli_tree/matcher.hpp"

namespace orvane::cli_app {

namespace {

// Features this build always offers, and the ones it never does (the Parakeet engine is
// not part of it).
constexpr std::string_view always[] = {
    "activity_summary", "add_note", "confirm_speaker", "consistency_corpus_root_v1", "consistency_report",
    "copilot_realtime", "diarize", "events_since_seq", "get_meeting", "get_meeting_insights", "get_moment",
    "get_person_profile", "get_status", "import_text", "ingest_meeting", "knowledge_status", "list_meetings",
    "list_processing_jobs", "list_voices", "open_dashboard", "person_profile_policy_fresh_v1",
    "policy_projection_worker_v1", "read_live_transcript", "relationship_map", "relationship_map_policy_fresh_v1",
    "research_topic", "screen_context", "search_context", "search_meetings", "setup_demo", "start_dictation",
    "start_live_transcript", "start_recording", "stop_dictation", "stop_recording", "track_commitments"};
constexpr std::string_view never[] = {"noise_reduction", "parakeet", "qmd_collection_status",
                                      "register_qmd_collection"};

// The flags sorted by name (std::map orders by bytes).
std::map<std::string, bool> feature_flags() {
  std::map<std::string, bool> flags;
  for (auto name : always) flags[std::string(name)] = true;
  for (auto name : never) flags[std::string(name)] = false;
  const auto parakeet = storage::parakeet_capability(false);
  flags["parakeet_compiled"] = parakeet.compiled;
  flags["parakeet_platform_supported"] = parakeet.platform_supported;
  flags["parakeet_transport_supported"] = parakeet.private_transport;
  flags["parakeet_runtime_available"] = parakeet.private_storage;
  flags["process_audio"] = storage::private_audio_processing_available();
  return flags;
}

}  // namespace

nlohmann::ordered_json capabilities_report() {
  nlohmann::ordered_json features = nlohmann::ordered_json::object();
  for (const auto& [name, on] : feature_flags()) features[name] = on;
  nlohmann::ordered_json report;
  report["version"] = std::string(cli_tree::version_number());
  report["api_version"] = 1u;
  report["features"] = std::move(features);
  return report;
}

CliResult<> cmd_capabilities(bool json) {
  const auto report = capabilities_report();
  if (json) return out_json(report);
  std::string text = "Pellum CLI capabilities\n";
  text += fmt::format("  version: {}\n", report["version"].get<std::string>());
  text += fmt::format("  api_version: {}\n", report["api_version"].get<unsigned>());
  text += "  features:\n";
  for (const auto& [name, on] : report["features"].items()) text += fmt::format("    {}: {}\n", name, on.get<bool>() ? "yes" : "no");
  return out(text);
}

CliResult<> cmd_schema() {
  std::string text;
  try {
    text = note::schema::frontmatter_json_schema().dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(CliError(e.what()));
  }
  return out(text + "\n");
}

}  // namespace orvane::cli_app
