// A test home for the commands that run the engines: a random-weight Whisper model (its
// words are noise, so tests check shapes, not words), no diarization, and, when given,
// the loopback model provider for summaries.
#pragma once

#include <filesystem>
#include <string>

#include "program.hpp"
#include "whisper_test_model.hpp"

namespace orvane::cli_app::testing {

// Writes the model (`model`, the released text context unless told) and the settings;
// the model generator's error, or "" when ready. The program then decodes on one core:
// the model is so small that more threads only wait for each other.
inline constexpr int engine_cores = 1;
inline std::string set_up_engine_home(Home& home, const std::string& provider_url = "",
                                      const orvane::test_support::WhisperTestModel& model = {}) {
  home.use_cores(engine_cores);
  std::filesystem::create_directories(home.root() / "models");
  if (auto made = orvane::test_support::make_whisper_test_model(home.root() / "models" / "ggml-test.bin", model); !made)
    return made.error();
  std::string config = "output_dir = \"" + (home.root() / "notes").string() +
                       "\"\n"
                       "[transcription]\nmodel = \"test\"\nmodel_path = \"" +
                       (home.root() / "models").string() +
                       "\"\nvad_model = \"\"\nmin_words = 0\n"
                       "[diarization]\nengine = \"none\"\n";
  if (!provider_url.empty())
    config += "[summarization]\nengine = \"ollama\"\nollama_url = \"" + provider_url + "\"\n";
  home.write_config(config);
  return "";
}

}  // namespace orvane::cli_app::testing
