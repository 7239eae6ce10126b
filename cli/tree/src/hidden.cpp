// Declarations of the hidden commands that the system's own processes run. They parse
// like any other command and show their own help; only the program's command list
// leaves them out. Most of their options carry no help text.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr std::string_view mode_values[] = {"meeting", "quick-thought"};
constexpr std::string_view intent_values[] = {"auto", "memo", "room", "call"};

constexpr Arg parakeet_helper_args[] = {
    option("binary", "binary", "BINARY", Kind::Text, {}).with(Rule::Required),
    option("model_path", "model-path", "MODEL_PATH", Kind::Path, {}).with(Rule::Required),
    option("audio_path", "audio-path", "AUDIO_PATH", Kind::Path, {}).with(Rule::Required),
    option("vocab_path", "vocab-path", "VOCAB_PATH", Kind::Path, {}).with(Rule::Required),
    option("model_id", "model-id", "MODEL_ID", Kind::Text, {}).with(Rule::Required),
    flag("gpu", "gpu", {}),
    flag("fp16", "fp16",
         "Run the engine in fp16 mode. Mirrors the `--fp16` flag that the Parakeet transcription path forwards when "
         "the configuration key `transcription.parakeet_fp16` is enabled; without this flag every helper invocation "
         "would fail argument parsing for each utterance and the caller would silently fall back to spawning the "
         "engine directly. See issue #163"),
    option("vad_path", "vad-path", "VAD_PATH", Kind::Path, {}),
    option("vad_threshold", "vad-threshold", "VAD_THRESHOLD", Kind::F32, {}).with_default("0.5"),
};

constexpr Arg parakeet_benchmark_args[] = {
    option("binary", "binary", "BINARY", Kind::Text, {}).with(Rule::Required),
    option("model_path", "model-path", "MODEL_PATH", Kind::Path, {}).with(Rule::Required),
    option("audio_path", "audio-path", "AUDIO_PATH", Kind::Path, {}).with(Rule::Required),
    option("vocab_path", "vocab-path", "VOCAB_PATH", Kind::Path, {}).with(Rule::Required),
    option("model_id", "model-id", "MODEL_ID", Kind::Text, {}).with(Rule::Required),
    flag("gpu", "gpu", {}),
    option("vad_path", "vad-path", "VAD_PATH", Kind::Path, {}),
    option("vad_threshold", "vad-threshold", "VAD_THRESHOLD", Kind::F32, {}).with_default("0.5"),
};

constexpr Arg preflight_record_args[] = {
    one_of("mode", "mode", "MODE", mode_values, {}).with_default("meeting"),
    one_of("intent", "intent", "INTENT", intent_values, {}).with_default("auto"),
    flag("allow_degraded", "allow-degraded", {}),
    flag("json", "json", {}),
};

constexpr Command commands[] = {
    {.name = "process-queue", .about = "Hidden worker that processes queued jobs", .hidden = true},
    {.name = "policy-audit",
     .about = "Hidden capability bridge for one bounded restricted-override audit line",
     .hidden = true},
    {.name = "parakeet-helper",
     .about = "Hidden structured Parakeet helper used by Pellum internals",
     .args = parakeet_helper_args,
     .hidden = true},
    {.name = "parakeet-benchmark",
     .about = "Hidden Parakeet benchmark for helper-vs-direct comparisons",
     .args = parakeet_benchmark_args,
     .hidden = true},
    {.name = "preflight-record",
     .about = "Hidden preflight for call-aware recording start decisions",
     .args = preflight_record_args,
     .hidden = true},
};

}  // namespace

std::span<const Command> hidden_commands() { return commands; }

}  // namespace orvane::cli_tree
