// `pellum process`: one audio file through the one-shot pipeline to a finished note.
// People read standard error ("Saved: ..."); scripts read the one JSON object on
// standard output. In contained mode the audio is the sealed copy of descriptor 3.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/contained.hpp"
#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/sealed_audio/authorized_input.hpp"
#include "orvane/cli_tree/reprocess.hpp"

namespace orvane::cli_app {

// The dispatch of `process`: the language, the content type and the proof options, the
// claim of descriptor 3, and the process trace around the handler.
CliResult<> run_process(const cli_tree::Process& options, config::Config& config, const Handoff& handoff);

// Runs the pipeline and prints the result; starts (and ends) a trace of its own only
// when the calling thread has none. `import` uses it for audio files too.
CliResult<> run_process_pipeline(const std::filesystem::path& path, const std::string& content_type,
                                 const std::optional<std::string>& title,
                                 const std::optional<std::string>& template_slug,
                                 std::optional<storage::AuthorizedProcessAudioInput> authorized, const config::Config& config);

}  // namespace orvane::cli_app
