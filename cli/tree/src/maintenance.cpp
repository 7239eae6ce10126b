// Declarations of the setup, service and maintenance commands and the `template`
// group. --sherpa-model is the only option here with a conflict rule. The folder
// watcher runs as a systemd user service on this platform, which the help of
// `service` says.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr Arg show_args[] = {
    positional("slug", 1, "SLUG", Kind::Text, "Template slug (e.g. \"standup\", \"1-on-1\")").with(Rule::Required),
};

constexpr Arg validate_args[] = {
    positional("path", 1, "PATH", Kind::Path, "Path to a `.md` template file").with(Rule::Required),
};

constexpr Command template_commands[] = {
    {.name = "list", .about = "List installed templates (project + user + bundled)"},
    {.name = "show", .about = "Print the contents of a template by slug", .args = show_args},
    {.name = "validate", .about = "Validate a template file (schema check, no execution)", .args = validate_args},
};

constexpr Arg watch_args[] = {
    positional("dir", 1, "DIR", Kind::Path, "Directory to watch (default: the [watch] paths setting, else {data_dir}/inbox/)"),
    language_option,
};

constexpr std::string_view sherpa_models[] = {"pindrel"};
constexpr std::string_view sherpa_model_conflicts[] = {"sherpa", "parakeet", "model", "vad",
                                                       "list",   "diarization", "demo"};

constexpr Arg setup_args[] = {
    option("model", "model", "MODEL", Kind::Text,
           "Whisper model to download (tiny, base, small, medium, large-v3), or with --diarization the model set: "
           "legacy or community-1. Omit to let setup choose")
        .with_short('m'),
    flag("vad", "vad",
         "Download only the Silero VAD model(s) into the configured model directory; takes precedence over --model"),
    flag("list", "list", "List available models"),
    flag("diarization", "diarization",
         "Download speaker diarization models (~34 MB) this build pins; without pins, check the ones placed in "
         "[diarization] model_path"),
    flag("parakeet", "parakeet",
         "Compatibility flag: reports that secure Parakeet transport is unavailable; installs nothing"),
    option("parakeet_model", "parakeet-model", "PARAKEET_MODEL", Kind::Text,
           "Historical Parakeet model identifier retained for compatibility; currently no download occurs")
        .with_default("tdt-600m"),
    flag("sherpa", "sherpa",
         "Compatibility flag: reports that this build has no sherpa engine for parakeet-v3; downloads nothing"),
    one_of("sherpa_model", "sherpa-model", "SHERPA_MODEL", sherpa_models,
           "Compatibility option: reports that this build has no sherpa engine; downloads nothing")
        .conflicting(sherpa_model_conflicts),
    flag("demo", "demo", "Install the bundled 5-meeting fixture corpus for demoing search, graph, and MCP flows"),
};

constexpr Arg qmd_args[] = {
    positional("action", 1, "ACTION", Kind::Text, "Action: status or cleanup").with(Rule::Required),
    option("collection", "collection", "COLLECTION", Kind::Text,
           "Legacy Pellum-owned collection name to audit and remove")
        .with_default("orvane"),
};

constexpr std::string_view automation_kinds[] = {"weekly-summary", "proactive-context"};
constexpr std::string_view delivery_targets[] = {"slack-json", "email-markdown"};

constexpr Arg automate_args[] = {
    Arg{.id = "kind", .position = 1, .value_name = "KIND", .kind = Kind::OneOf, .possible = automation_kinds,
        .rules = Rule::Required, .help = "Automation kind: weekly-summary or proactive-context"},
    option("output", "output", "OUTPUT", Kind::Path,
           "Write markdown output to this file instead of the default automation-runs directory")
        .with_short('o')
        .with(Rule::Output),
    one_of("delivery_target", "delivery-target", "DELIVERY_TARGET", delivery_targets,
           "Optional draft-only delivery payload to generate beside the markdown artifact"),
    flag("json", "json", "Output the run record JSON as well"),
};

constexpr std::string_view service_actions[] = {"install", "uninstall", "restart", "status"};

constexpr Arg service_args[] = {
    Arg{.id = "action", .position = 1, .value_name = "ACTION", .kind = Kind::OneOf, .possible = service_actions,
        .rules = Rule::Required, .help = "Action: install, uninstall, restart, or status"},
};

constexpr Arg logs_args[] = {
    flag("errors", "errors", "Show only errors"),
    option("lines", "lines", "LINES", Kind::Usize, "Number of lines to show").with_short('l').with_default("50"),
};

constexpr Arg health_args[] = {
    flag("json", "json", "Output raw JSON instead of formatted table"),
};

constexpr Arg demo_args[] = {
    flag("full", "full", "Seed 5 realistic sample meetings to try search, actions, and research"),
    flag("clean", "clean", "Remove demo meetings created by --full"),
    flag("query", "query", "Run a cross-meeting query to preview the agent experience without Claude"),
};

constexpr Command commands[] = {
    {.name = "template",
     .about = "Manage summarization templates (list, show, validate)",
     .subcommands = template_commands,
     .subcommand_rule = Subcommands::Required},
    {.name = "watch", .about = "Watch a folder for new audio files and process them automatically", .args = watch_args},
    {.name = "setup", .about = "Download whisper model and set up Pellum", .args = setup_args},
    {.name = "qmd", .about = "Inspect and clean up legacy persistent QMD state", .args = qmd_args},
    {.name = "automate", .about = "Run a file-backed automation primitive (designed for systemd timers/cron)",
     .args = automate_args,
     .reads_library = true},
    {.name = "service",
     .about = "Install, restart, uninstall, or check the folder watcher as a systemd user service. `install` is "
              "idempotent \u2014 run it again after upgrading the binary to point the user units at the new path. "
              "`restart` reloads without rewriting the unit files",
     .args = service_args},
    {.name = "logs", .about = "Show recent logs", .args = logs_args},
    {.name = "health", .about = "Check system health (model, mic, calendar, disk, watcher)", .args = health_args},
    {.name = "demo",
     .about = "Run a demo recording to verify the pipeline works (uses bundled audio, no mic needed)",
     .args = demo_args},
    {.name = "schema", .about = "Output the JSON Schema for the meeting frontmatter format"},
};

}  // namespace

std::span<const Command> maintenance_commands() { return commands; }

}  // namespace orvane::cli_tree
