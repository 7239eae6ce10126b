// Declarations of the coach (`copilot`) sub-commands. Surfaces, modes and ratings are
// fixed lists; a forced model and a hardware re-tune exclude each other.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr std::string_view surfaces[] = {"tui", "stdout"};
constexpr std::string_view modes[] = {"sales",       "discovery", "interview", "negotiation", "difficult-conversation",
                                      "decision",    "generic"};
constexpr std::string_view ratings[] = {"helpful", "not-helpful", "dismissed"};
constexpr std::string_view retune[] = {"retune"};

constexpr Arg start_args[] = {
    option("goal", "goal", "GOAL", Kind::Text, "What you want help with in this meeting").with(Rule::Required),
    one_of("surface", "surface", "SURFACE", surfaces, "How to show suggestions (defaults to the choice in config.toml)"),
    one_of("mode", "mode", "MODE", modes, "Per-session coaching policy (defaults to [copilot].mode)"),
    flag("live", "live",
         "Own a standalone live capture in this process, enabling ephemeral partial coaching when the backend and "
         "config support it"),
};

constexpr Arg status_args[] = {
    flag("json", "json", "Print the strict, content-free status contract as JSON"),
};

constexpr Arg feedback_args[] = {
    option("nudge_id", "nudge-id", "NUDGE_ID", Kind::Text, "Nudge ID shown by the TUI or stdout JSON")
        .with(Rule::Required),
    one_of("rating", "rating", "RATING", ratings, "Feedback signal").with(Rule::Required),
};

constexpr Arg eval_args[] = {
    option("fixtures", "fixtures", "FIXTURES", Kind::Path,
           "Load versioned JSON fixtures from this directory instead of the built-in corpus"),
    option("model", "model", "MODEL", Kind::Text, "Evaluate the real coaching prompt against this Ollama model"),
    flag("accelerated", "accelerated", "Replay fixture order without sleeping to transcript offsets"),
    flag("json", "json", "Print the complete machine-readable report instead of the table"),
};

constexpr Arg setup_args[] = {
    option("model", "model", "MODEL", Kind::Text,
           "Force a specific Ollama model instead of the hardware recommendation")
        .conflicting(retune),
    flag("retune", "retune", "Re-run hardware selection even when a custom model is configured"),
};

constexpr Command commands[] = {
    {.name = "start", .about = "Turn Coach on for the current meeting", .args = start_args},
    {.name = "status", .about = "Show what Coach is doing in plain language", .args = status_args},
    {.name = "pause", .about = "Pause suggestions without affecting the recording"},
    {.name = "resume", .about = "Resume suggestions"},
    {.name = "stop", .about = "Stop Coach without affecting the recording"},
    {.name = "feedback", .about = "Rate a rendered nudge; adaptation is bounded to the active session",
     .args = feedback_args},
    {.name = "eval", .about = "Replay the versioned coaching corpus and enforce quality baselines", .args = eval_args},
    {.name = "setup", .about = "Set up the private AI Coach needs", .args = setup_args},
};

}  // namespace

std::span<const Command> copilot_subcommands() { return commands; }

}  // namespace orvane::cli_tree
