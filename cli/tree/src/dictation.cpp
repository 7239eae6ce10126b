// Declarations of the dictation, device and event commands. `--preflight` of dictate
// is hidden: it is for the programs that check readiness, not for people.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr Arg dictate_args[] = {
    flag("stdout", "stdout", "Output to stdout instead of clipboard"),
    flag("note_only", "note-only", "Only write to daily note (no clipboard)"),
    language_option,
    device_option,
    flag("preflight", "preflight", "Check dictation model readiness without opening the microphone")
        .with(Rule::Hidden),
};

constexpr Arg get_args[] = {
    positional("slug", 1, "SLUG", Kind::Text,
               "Filename slug (e.g., \"2026-03-17-advisor-call\") or full meeting path")
        .with(Rule::Required)
        .with(Rule::Meeting),
    flag("json", "json", "Emit structured JSON with overlay-applied speaker_map instead of raw markdown"),
    flag("compact_json", "compact-json", "When used with --json, omit raw_markdown to keep payloads small"),
    flag("include_restricted", "include-restricted",
         "Include a meeting designated `sensitivity: restricted`. The override is recorded on the event bus before "
         "any bytes are read"),
};

constexpr Arg events_args[] = {
    option("limit", "limit", "LIMIT", Kind::Usize, "Maximum number of events").with_short('l').with_default("50"),
    option("event_type", "event-type", "EVENT_TYPE", Kind::Text, "Only events with this event_type"),
    option("since", "since", "SINCE", Kind::Text, "Only events since this date (ISO format)"),
    flag("follow", "follow", "Stream events as newline-delimited JSON and keep waiting for new events"),
    option("since_seq", "since-seq", "SINCE_SEQ", Kind::U64, "Start after this event sequence cursor"),
};

constexpr Command commands[] = {
    {.name = "dictate", .about = "Dictate: speak and get text in your clipboard + daily note", .args = dictate_args},
    {.name = "devices", .about = "List available audio input devices"},
    {.name = "sources", .about = "List audio input devices grouped by category (Microphones / System Audio / Virtual)"},
    {.name = "get", .about = "Get a meeting by filename slug or path", .args = get_args},
    {.name = "events", .about = "Show recent events from the event log", .args = events_args},
};

}  // namespace

std::span<const Command> dictation_commands() { return commands; }

}  // namespace orvane::cli_tree
