// Declarations of the re-processing and transcription commands. The three hidden
// authorized-input options of `process` come together or not at all: a trusted bridge
// hands over a descriptor, its exact length and the source's extension as one unit.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr std::string_view template_help =
    "Template slug to apply to summarization (e.g. \"standup\", \"1-on-1\"). Use `pellum template list` to see "
    "available templates";
constexpr std::string_view json_help = "Emit machine-readable JSON instead of human output";

constexpr Arg clean_args[] = {
    positional("meeting", 1, "MEETING", Kind::Text,
               "The meeting (its filename slug, file name or path), or \"all\" to clean all meetings")
        .with(Rule::Required)
        .with(Rule::Meeting),
    flag("apply", "apply", "Actually modify the files (default: dry-run showing what would change)"),
};

constexpr Arg redo_speaker_mapping_args[] = {
    positional("meeting", 1, "MEETING", Kind::Text, "Path to meeting .md file, or its filename slug (e.g., \"2026-03-17-advisor-call\")")
        .with(Rule::Required)
        .with(Rule::Meeting),
    flag("apply", "apply", "Actually write the new speaker map (default: dry-run showing what would change)"),
    option("engine", "engine", "ENGINE", Kind::Text,
           "Override the summarization engine for this run (e.g. \"agent\", \"ollama\", \"mistral\")"),
    flag("json", "json", json_help),
};

constexpr Arg resummarize_args[] = {
    positional("meeting", 1, "MEETING", Kind::Text, "Path to a meeting/memo .md file, or its filename slug (e.g., \"2026-03-17-advisor-call\")")
        .with(Rule::Required)
        .with(Rule::Meeting),
    flag("apply", "apply",
         "Actually write the regenerated content (default: preview \u2014 the model IS still invoked)"),
    option("engine", "engine", "ENGINE", Kind::Text,
           "Override the summarization engine for this run (e.g. \"agent\", \"ollama\", \"apple\")"),
    option("template", "template", "TEMPLATE", Kind::Text,
           "Apply a template for this run (slug); default is the template recorded in the file"),
    flag("ingest", "ingest",
         "With --apply, also re-ingest into the knowledge base (adds a new entry to its append-only log)"),
    flag("json", "json", json_help),
};

constexpr std::string_view fd_companions[] = {"authorized_input_bytes", "authorized_input_format"};
constexpr std::string_view bytes_companions[] = {"authorized_input_fd", "authorized_input_format"};
constexpr std::string_view format_companions[] = {"authorized_input_fd", "authorized_input_bytes"};

constexpr Arg process_args[] = {
    positional("path", 1, "PATH", Kind::Path, "Path to audio file (.wav, .m4a, .mp3)").with(Rule::Required),
    option("content_type", "content-type", "CONTENT_TYPE", Kind::Text, "Content type: meeting or memo")
        .with_short('t')
        .with_default("memo"),
    option("note", "note", "NOTE", Kind::Text,
           "Optional context note (e.g., \"idea about onboarding while driving\")")
        .with_short('n'),
    option("title", "title", "TITLE", Kind::Text, "Optional title"),
    language_option,
    option("template", "template", "TEMPLATE", Kind::Text, template_help),
    option("authorized_input_fd", "authorized-input-fd", "AUTHORIZED_INPUT_FD", Kind::I32,
           "Inherited descriptor carrying the exact MCP-authorized source revision")
        .with(Rule::Hidden)
        .needing(fd_companions),
    option("authorized_input_bytes", "authorized-input-bytes", "AUTHORIZED_INPUT_BYTES", Kind::U64,
           "Exact staged-byte length supplied by the trusted MCP bridge")
        .with(Rule::Hidden)
        .needing(bytes_companions),
    option("authorized_input_format", "authorized-input-format", "AUTHORIZED_INPUT_FORMAT", Kind::Text,
           "Original extension used only for descriptor-backed decoder selection")
        .with(Rule::Hidden)
        .needing(format_companions),
};

constexpr Arg transcribe_args[] = {
    positional("path", 1, "PATH", Kind::Path, "Audio file (.wav, .m4a, .mp3, .ogg, .webm, .mp4)")
        .with(Rule::Required),
    flag("json", "json", "Output a JSON envelope to stdout instead of plain text"),
    option("language", "language", "LANGUAGE", Kind::Text,
           "Transcription language override (e.g. \"en\", \"es\"). Uses config value if omitted")
        .with_short('l'),
    flag("diarize", "diarize", "Run speaker diarization and annotate each segment with a speaker label"),
};

constexpr Command commands[] = {
    {.name = "clean", .about = "Clean up hallucinated repetitions in existing transcripts", .args = clean_args},
    {.name = "redo-speaker-mapping",
     .about = "Re-run speaker mapping on an existing meeting (recovery for failed/missing maps)",
     .args = redo_speaker_mapping_args},
    {.name = "resummarize",
     .about = "Re-run the AI pass (summary + derived frontmatter) on an edited meeting or memo",
     .args = resummarize_args},
    {.name = "process", .about = "Process an audio file through the pipeline", .args = process_args},
    {.name = "transcribe",
     .about = "Transcribe an audio file to text without writing meeting files or summarizing. Useful for "
              "integrations: audio in, transcript (or JSON) out",
     .args = transcribe_args},
};

}  // namespace

std::span<const Command> reprocess_commands() { return commands; }

}  // namespace orvane::cli_tree
