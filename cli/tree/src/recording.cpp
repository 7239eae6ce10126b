// Declarations of the recording commands. `record` declares no rule between its
// options: which capture settings win is the handler's decision.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr Arg recover_stem_args[] = {
    positional("path", 1, "PATH", Kind::Path, "Original stem file (preserved unchanged)").with(Rule::Required),
    option("output_dir", "output-dir", "OUTPUT_DIR", Kind::Path, "New output directory; existing directories are refused")
        .with(Rule::Required)
        .with(Rule::OutputFolder),
    option("chunk_secs", "chunk-secs", "CHUNK_SECS", Kind::U64, "Duration of each part, at most four hours")
        .with_default("3600"),
};

constexpr std::string_view mode_values[] = {"meeting", "quick-thought"};
constexpr std::string_view intent_values[] = {"auto", "memo", "room", "call"};
constexpr std::string_view state_values[] = {"on", "off"};

constexpr Arg record_args[] = {
    option("title", "title", "TITLE", Kind::Text, "Optional title for this recording").with_short('t'),
    option("context", "context", "CONTEXT", Kind::Text, "Pre-meeting context (what this meeting is about)")
        .with_short('c'),
    one_of("mode", "mode", "MODE", mode_values, "Live capture mode: meeting or quick-thought").with_default("meeting"),
    one_of("intent", "intent", "INTENT", intent_values, "Recording intent: auto, memo, room, or call")
        .with_default("auto"),
    flag("allow_degraded", "allow-degraded",
         "Allow Pellum to continue with a mic-only capture even if a call is detected and no system-audio route is "
         "configured"),
    option("skip_audio_probe", "skip-audio-probe", "REASON", Kind::Text,
           "Skip the system-audio readiness probe for this run. Requires a reason, which is written into "
           "recording_health"),
    option("consent", "consent", "BASIS", Kind::Text,
           "Consent basis to stamp into meeting frontmatter. Values: verbal_all_parties, notice_in_invite, "
           "recorded_disclosed, na, unattested"),
    option("consent_notice", "consent-notice", "TEXT", Kind::Text,
           "Exact disclosure text to stamp into meeting frontmatter"),
    language_option,
    device_option,
    // The example names PulseAudio sources: a microphone and a sink's monitor.
    option("source", "source", "SOURCE", Kind::Text,
           "Capture source (repeatable). Specify two for multi-source capture. Example: --source \"Yeti Nano\" "
           "--source \"alsa_output.pci-0000_00_1f.3.analog-stereo.monitor\"")
        .with(Rule::Repeatable),
    flag("call", "call", "Shorthand for --intent call with auto-detected system audio device"),
    option("diagnose", "diagnose", "WAV_FILE", Kind::Path,
           "Skip live recording \u2014 use an existing WAV file as mock recording output and process it with full "
           "diagnostic logging"),
    flag("mute_mic", "mute-mic",
         "Start with the microphone muted. System audio still captures. Useful for passive attendance (webinars, "
         "all-hands). Toggle mid-recording with `pellum mic-toggle`"),
    option("template", "template", "TEMPLATE", Kind::Text,
           "Template slug to apply to summarization (e.g. \"standup\", \"1-on-1\"). Use `pellum template list` to see "
           "available templates"),
};

constexpr Arg mic_toggle_args[] = {
    one_of("state", "state", "STATE", state_values,
           "Force a specific state instead of toggling. Use \"on\" to mute or \"off\" to unmute; omit to flip the "
           "current state")
        .with(Rule::AnyCase),
};

constexpr Arg note_args[] = {
    positional("text", 1, "TEXT", Kind::Text, "The note text").with(Rule::Required),
    option("meeting", "meeting", "MEETING", Kind::Path,
           "Annotate an existing meeting file instead of the current recording")
        .with_short('m')
        .with(Rule::Meeting),
};

constexpr Arg sensitive_start_args[] = {
    option("title", "title", "TITLE", Kind::Text, "Title for the sensitive meeting artifact").with_short('t'),
};

constexpr Command sensitive_commands[] = {
    {.name = "start", .about = "Start a no-capture sensitive meeting", .args = sensitive_start_args},
    {.name = "stop", .about = "Stop the active sensitive meeting and write its artifact"},
};

constexpr Command commands[] = {
    {.name = "recover-stem",
     .about = "Recover a native WAV/RF64/BW64 stem into lossless, processable WAV parts",
     .args = recover_stem_args},
    {.name = "record",
     .about = "Start recording audio (foreground process, Ctrl-C or `pellum stop` to finish)",
     .args = record_args},
    {.name = "mic-toggle",
     .about = "Toggle microphone mute for an active dual-source recording. System audio continues capturing; only "
              "the mic stream is silenced",
     .args = mic_toggle_args},
    {.name = "note", .about = "Add a note to the current recording", .args = note_args},
    {.name = "stop", .about = "Stop recording and process the audio"},
    {.name = "sensitive",
     .about = "Start or stop a no-capture sensitive meeting",
     .subcommands = sensitive_commands,
     .subcommand_rule = Subcommands::Required},
    {.name = "extend", .about = "Keep a recording alive (reset auto-stop timers)"},
};

}  // namespace

std::span<const Command> recording_commands() { return commands; }

}  // namespace orvane::cli_tree
