#include "main/dispatch.hpp"

#include <unistd.h>

#include <array>
#include <variant>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "commands/agent_annotate.hpp"
#include "commands/agent_readiness.hpp"
#include "commands/apple_speech.hpp"
#include "commands/automate.hpp"
#include "commands/automations.hpp"
#include "commands/autoresearch.hpp"
#include "commands/clean.hpp"
#include "commands/coach_control.hpp"
#include "commands/coach_eval.hpp"
#include "commands/coach_setup.hpp"
#include "commands/coach_start.hpp"
#include "commands/confirm.hpp"
#include "commands/consistency.hpp"
#include "commands/context.hpp"
#include "commands/dashboard.hpp"
#include "commands/delete.hpp"
#include "commands/demo.hpp"
#include "commands/devices.hpp"
#include "commands/dictate.hpp"
#include "commands/enroll.hpp"
#include "commands/events.hpp"
#include "commands/extend.hpp"
#include "commands/get.hpp"
#include "commands/health.hpp"
#include "commands/import.hpp"
#include "commands/import_repair.hpp"
#include "commands/ingest.hpp"
#include "commands/insights.hpp"
#include "commands/inspect.hpp"
#include "commands/knowledge_status.hpp"
#include "commands/live.hpp"
#include "commands/parakeet.hpp"
#include "commands/people.hpp"
#include "commands/policy_audit.hpp"
#include "commands/process.hpp"
#include "commands/process_queue.hpp"
#include "commands/qmd.hpp"
#include "commands/record.hpp"
#include "commands/recover_stem.hpp"
#include "commands/redo_speaker_mapping.hpp"
#include "commands/sensitive.hpp"
#include "commands/self_description.hpp"
#include "commands/service.hpp"
#include "commands/search.hpp"
#include "commands/reports.hpp"
#include "commands/resummarize.hpp"
#include "commands/setup.hpp"
#include "commands/storage.hpp"
#include "commands/template.hpp"
#include "commands/follow.hpp"
#include "commands/transcribe.hpp"
#include "commands/transcript.hpp"
#include "commands/vault.hpp"
#include "commands/vocabulary.hpp"
#include "commands/voice.hpp"
#include "commands/watch.hpp"

namespace orvane::cli_app {

namespace {

constexpr std::string_view handled[] = {
    "setup", "paths", "logs", "meetings-root", "agent-readiness", "parakeet-helper", "parakeet-benchmark", "extend",
    "status", "jobs", "stop", "note", "record", "recover-stem", "process", "process-queue", "preflight-record",
    "watch", "storage", "policy-audit", "cleanup", "template", "demo",
    "enroll",
    "transcribe", "import", "import-repair",
    "dictate", "devices", "sources", "sensitive", "mic-toggle",
    "schema", "capabilities",
    "get", "search", "list",
    "actions", "research",
    "insights", "automations",
    "events",
    "context",
    "consistency", "export",
    "ingest",
    "agent-annotate",
    "delete",
    "knowledge-status", "qmd",
    "live", "transcript",
    "people", "person", "commitments", "vault", "vocabulary",
    "clean",
    "copilot",
    "voice", "voices",
    "confirm", "redo-speaker-mapping", "resummarize",
    "dashboard", "apple-speech", "autoresearch",
    "health", "automate", "service"};

}  // namespace

bool offered(std::string_view command) {
  for (auto name : handled)
    if (name == command) return true;
  return false;
}

std::string_view command_name(const cli_tree::Cli& cli) {
  return std::visit([](const auto& command) -> std::string_view { return command.cli_name; }, cli.command);
}

CliResult<> dispatch(const cli_tree::Cli& cli, config::Config& config, const Handoff& handoff,
                     const std::optional<knowledge::AgentTrustReadiness>& readiness) {
  const auto& command = cli.command;
  if (const auto* setup = std::get_if<cli_tree::Setup>(&command)) return run_setup(*setup);
  if (const auto* paths = std::get_if<cli_tree::Paths>(&command)) return cmd_paths(paths->json, config.output_dir);
  if (const auto* logs = std::get_if<cli_tree::Logs>(&command)) return cmd_logs(logs->errors, logs->lines);
  if (const auto* root = std::get_if<cli_tree::MeetingsRoot>(&command)) return cmd_meetings_root(root->json);
  if (const auto* agent = std::get_if<cli_tree::AgentReadiness>(&command)) return cmd_agent_readiness(agent->json, readiness);
  if (const auto* status = std::get_if<cli_tree::KnowledgeStatus>(&command)) return cmd_knowledge_status(status->json);
  if (const auto* qmd = std::get_if<cli_tree::Qmd>(&command)) return cmd_qmd(*qmd);
  if (std::holds_alternative<cli_tree::Extend>(command)) return cmd_extend();
  if (std::holds_alternative<cli_tree::Status>(command)) return cmd_status();
  if (const auto* record = std::get_if<cli_tree::Record>(&command)) return run_record(*record, config);
  if (const auto* recover = std::get_if<cli_tree::RecoverStem>(&command)) return cmd_recover_stem(*recover);
  if (const auto* jobs = std::get_if<cli_tree::Jobs>(&command)) return cmd_jobs(jobs->all, jobs->json, jobs->limit);
  if (std::holds_alternative<cli_tree::Stop>(command)) return cmd_stop();
  if (const auto* note = std::get_if<cli_tree::Note>(&command)) return cmd_note(note->text, note->meeting, config);
  if (const auto* process = std::get_if<cli_tree::Process>(&command)) return run_process(*process, config, handoff);
  if (std::holds_alternative<cli_tree::ProcessQueue>(command)) return cmd_process_queue(config);
  if (std::holds_alternative<cli_tree::PolicyAudit>(command)) return cmd_policy_audit();
  if (const auto* preflight = std::get_if<cli_tree::PreflightRecord>(&command)) return cmd_preflight_record(*preflight, config);
  if (const auto* watch = std::get_if<cli_tree::Watch>(&command)) return run_watch(*watch, config);
  if (const auto* storage = std::get_if<cli_tree::Storage>(&command)) return cmd_storage(storage->json, config);
  if (const auto* cleanup = std::get_if<cli_tree::Cleanup>(&command))
    return cmd_cleanup(cleanup->apply, cleanup->older_than, cleanup->json, config);
  if (const auto* cleaning = std::get_if<cli_tree::Clean>(&command)) return cmd_clean(*cleaning, config);
  if (const auto* templates = std::get_if<cli_tree::Template>(&command)) return cmd_template(*templates);
  if (const auto* demo = std::get_if<cli_tree::Demo>(&command)) return run_demo(*demo, config);
  if (const auto* deleting = std::get_if<cli_tree::Delete>(&command)) return cmd_delete(*deleting, config);
  if (const auto* transcribing = std::get_if<cli_tree::Transcribe>(&command)) return cmd_transcribe(*transcribing, config);
  if (const auto* importing = std::get_if<cli_tree::Import>(&command)) return cmd_import(*importing, cli.verbose, config);
  if (const auto* repairing = std::get_if<cli_tree::ImportRepair>(&command)) return cmd_import_repair(*repairing, config);
  if (const auto* enroll = std::get_if<cli_tree::Enroll>(&command)) return cmd_enroll(*enroll, config);
  if (const auto* dictate = std::get_if<cli_tree::Dictate>(&command)) return run_dictate(*dictate, config);
  if (std::holds_alternative<cli_tree::Devices>(command)) return cmd_devices();
  if (std::holds_alternative<cli_tree::Sources>(command)) return cmd_sources();
  if (const auto* sensitive = std::get_if<cli_tree::Sensitive>(&command))
    return cmd_sensitive(*sensitive, config, ::isatty(STDIN_FILENO) == 1);
  if (const auto* toggle = std::get_if<cli_tree::MicToggle>(&command)) return cmd_mic_toggle(toggle->state);
  if (std::holds_alternative<cli_tree::Schema>(command)) return cmd_schema();
  if (const auto* capabilities = std::get_if<cli_tree::Capabilities>(&command)) return cmd_capabilities(capabilities->json);
  if (const auto* get = std::get_if<cli_tree::Get>(&command)) return cmd_get(*get, config);
  if (const auto* searching = std::get_if<cli_tree::Search>(&command)) return cmd_search(*searching, config);
  if (const auto* listing = std::get_if<cli_tree::List>(&command)) return cmd_list(*listing, config);
  if (const auto* actions = std::get_if<cli_tree::Actions>(&command)) return cmd_actions(*actions, config);
  if (const auto* research = std::get_if<cli_tree::Research>(&command)) return cmd_research(*research, config);
  if (const auto* insights = std::get_if<cli_tree::Insights>(&command)) return cmd_insights(*insights, config);
  if (const auto* automations = std::get_if<cli_tree::Automations>(&command)) return automations::run(*automations, config);
  if (const auto* remap = std::get_if<cli_tree::RedoSpeakerMapping>(&command)) return cmd_redo_speaker_mapping(*remap, config);
  if (const auto* again = std::get_if<cli_tree::Resummarize>(&command)) return cmd_resummarize(*again, config);
  if (const auto* listing = std::get_if<cli_tree::Events>(&command)) return cmd_events(*listing);
  if (const auto* context = std::get_if<cli_tree::Context>(&command)) return cmd_context(*context, config);
  if (const auto* confirm = std::get_if<cli_tree::Confirm>(&command)) return cmd_confirm(*confirm, config);
  if (const auto* consistency = std::get_if<cli_tree::Consistency>(&command)) return cmd_consistency(*consistency, config);
  if (const auto* exporting = std::get_if<cli_tree::Export>(&command)) return cmd_export(*exporting, config);
  if (const auto* ingesting = std::get_if<cli_tree::Ingest>(&command)) return cmd_ingest(*ingesting, config);
  if (const auto* annotate = std::get_if<cli_tree::AgentAnnotate>(&command)) return cmd_agent_annotate(*annotate, config);
  if (const auto* people = std::get_if<cli_tree::People>(&command)) return cmd_people(*people, config);
  if (const auto* person = std::get_if<cli_tree::Person>(&command)) return cmd_person(*person, config);
  if (const auto* commitments = std::get_if<cli_tree::Commitments>(&command)) return cmd_commitments(*commitments, config);
  if (const auto* vaulting = std::get_if<cli_tree::Vault>(&command)) return cmd_vault(*vaulting, config);
  if (const auto* vocabulary = std::get_if<cli_tree::Vocabulary>(&command)) return cmd_vocabulary(*vocabulary, config);
  if (const auto* voices = std::get_if<cli_tree::Voices>(&command)) return cmd_voices(*voices);
  if (const auto* voice = std::get_if<cli_tree::Voice>(&command)) return cmd_voice(*voice, config);
  if (const auto* live = std::get_if<cli_tree::Live>(&command)) return run_live(*live, config);
  if (const auto* reading = std::get_if<cli_tree::Transcript>(&command)) return cmd_transcript(*reading);
  if (const auto* dashboard = std::get_if<cli_tree::Dashboard>(&command)) return cmd_dashboard(*dashboard, config);
  if (const auto* coach = std::get_if<cli_tree::Copilot>(&command)) {
    const auto& sub = coach->command;
    if (auto gate = copilot_trust_gate(sub, readiness); !gate) return gate;
    if (const auto* start = std::get_if<cli_tree::copilot::Start>(&sub)) return cmd_copilot_start(*start, config);
    if (const auto* setup = std::get_if<cli_tree::copilot::Setup>(&sub))
      return cmd_copilot_setup({setup->model, setup->retune}, config);
    if (const auto* status = std::get_if<cli_tree::copilot::Status>(&sub)) return cmd_copilot_status(*status);
    if (std::holds_alternative<cli_tree::copilot::Pause>(sub)) return cmd_copilot_pause();
    if (std::holds_alternative<cli_tree::copilot::Resume>(sub)) return cmd_copilot_resume();
    if (std::holds_alternative<cli_tree::copilot::Stop>(sub)) return cmd_copilot_stop();
    if (const auto* feedback = std::get_if<cli_tree::copilot::Feedback>(&sub)) return cmd_copilot_feedback(*feedback);
    if (const auto* eval = std::get_if<cli_tree::copilot::Eval>(&sub))
      return cmd_copilot_eval({eval->fixtures, eval->model, eval->accelerated, eval->json});
  }
  if (const auto* speech = std::get_if<cli_tree::AppleSpeech>(&command)) {
    if (const auto* probe = std::get_if<cli_tree::apple_speech::Capabilities>(&speech->command))
      return cmd_apple_speech_capabilities(probe->json);
    const auto& bench = std::get<cli_tree::apple_speech::Benchmark>(speech->command);
    return cmd_apple_speech_benchmark(bench.corpus, bench.out, bench.json, config);
  }
  if (const auto* checking = std::get_if<cli_tree::Health>(&command)) return cmd_health(checking->json, config);
  if (const auto* automating = std::get_if<cli_tree::Automate>(&command)) return cmd_automate(*automating, config);
  if (const auto* serving = std::get_if<cli_tree::Service>(&command)) return cmd_service(serving->action);
  if (const auto* research = std::get_if<cli_tree::Autoresearch>(&command)) {
    const auto& sub = research->command;
    if (const auto* run = std::get_if<cli_tree::autoresearch::Run>(&sub))
      return cmd_autoresearch_decode_hints(run->corpus, run->out, run->engine, run->json);
    if (const auto* compare = std::get_if<cli_tree::autoresearch::Compare>(&sub))
      return cmd_autoresearch_compare(compare->left, compare->right, compare->out, compare->json);
    if (const auto* list = std::get_if<cli_tree::autoresearch::List>(&sub)) return cmd_autoresearch_list(list->limit, list->json);
  }
  if (std::holds_alternative<cli_tree::ParakeetHelper>(command) || std::holds_alternative<cli_tree::ParakeetBenchmark>(command))
    return report_parakeet_unavailable();
  // Every command of the tree has its branch above; reaching here is a fault of ours.
  return std::unexpected(CliError(fmt::format("{}: this command has no handler in pellum (a fault)", command_name(cli))));
}

}  // namespace orvane::cli_app
