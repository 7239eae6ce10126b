// Declarations of the voice, live transcript and meeting-maintenance commands. The
// meeting of `delete` is positional while that of `confirm` is a required option.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr std::string_view formats[] = {"text", "json"};

constexpr Arg enroll_args[] = {
    option("file", "file", "FILE", Kind::Path, "Enroll from an existing audio file instead of recording"),
    option("duration", "duration", "DURATION", Kind::U64, "Recording duration in seconds (default: 10)")
        .with_default("10"),
};

constexpr Arg voices_args[] = {
    flag("delete", "delete", "Delete your voice profile"),
    flag("json", "json", "Output raw JSON"),
};

constexpr Arg live_args[] = {
    language_option,
    device_option,
};

constexpr Arg transcript_args[] = {
    option("since", "since", "SINCE", Kind::Text, "Lines since line number N, or duration like \"5m\", \"30s\""),
    flag("status", "status", "Show session status only"),
    one_of("format", "format", "FORMAT", formats, "Output format: text or json").with_default("json"),
    flag("include_current", "include-current", "Include one fresh, clearly provisional current-speech draft"),
};

constexpr Arg dashboard_args[] = {
    option("port", "port", "PORT", Kind::U16, "Port to serve on (default: 3141)").with_short('p').with_default("3141"),
    flag("no_open", "no-open", "Don't open the browser automatically"),
};

constexpr Arg delete_args[] = {
    positional("meeting", 1, "MEETING", Kind::Text,
               "Filename slug or path of the meeting to delete (e.g., \"2026-03-17-standup\")")
        .with(Rule::Required)
        .with(Rule::Meeting),
    flag("with_audio", "with-audio", "Also delete the original .wav audio file"),
    flag("force", "force", "Permanently delete instead of archiving"),
};

constexpr Arg confirm_args[] = {
    option("meeting", "meeting", "MEETING", Kind::Path, "The meeting: its filename slug, file name or path")
        .with(Rule::Required)
        .with(Rule::Meeting),
    option("speaker", "speaker", "SPEAKER", Kind::Text,
           "Non-interactive: specify speaker label to confirm (e.g., SPEAKER_1)"),
    option("name", "name", "NAME", Kind::Text, "Non-interactive: name to assign to the speaker"),
    flag("save_voice", "save-voice", "Save confirmed speaker's voice profile for future meetings"),
};

}  // namespace

std::span<const Command> voice_commands() {
  static const Command commands[] = {
      {.name = "voice",
       .about = "Enroll, inspect, test, revoke, or delete local voiceprints",
       .subcommands = voice_subcommands(),
       .subcommand_rule = Subcommands::Required},
      {.name = "enroll", .about = "Enroll your voice for automatic speaker identification", .args = enroll_args},
      {.name = "voices", .about = "List and manage enrolled voice profiles", .args = voices_args},
      {.name = "live", .about = "Start a live transcript session (real-time meeting transcription)", .args = live_args},
      {.name = "transcript",
       .about = "Read the live transcript (delta reads from an active or recent session)",
       .args = transcript_args},
      {.name = "dashboard", .about = "Open the Meeting Intelligence Dashboard in your browser", .args = dashboard_args},
      {.name = "delete",
       .about = "Delete a meeting or voice memo (moves to archive by default, or permanently with --force)",
       .args = delete_args},
      {.name = "confirm", .about = "Confirm or correct speaker attributions for a meeting", .args = confirm_args},
  };
  return commands;
}

}  // namespace orvane::cli_tree
