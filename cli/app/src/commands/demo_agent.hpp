// What an AI agent needs to read the demo corpus through `pellum mcp`: a settings file
// whose meetings folder is the corpus and a selection sharing its notes, both private
// to the user beside the corpus, and the MCP entry that names them.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "app/error.hpp"
#include "commands/demo_corpus.hpp"

namespace orvane::cli_app {

struct DemoAgentFiles {
  std::filesystem::path folder;     // owner-only
  std::filesystem::path config;     // config.toml: output_dir = the corpus
  std::filesystem::path selection;  // mcp-selection.json: every corpus note shared
  std::size_t written = 0;
};

// Writes each file only when it is missing or different; a file that cannot be read is
// moved aside, never written over. The notes must already be in `corpus`.
CliResult<DemoAgentFiles> install_demo_agent_files(const std::filesystem::path& folder,
                                                   const std::filesystem::path& corpus,
                                                   std::span<const CorpusFile> notes);

// The MCP settings entry and the questions to try, as `setup --demo` prints them:
// `program` is this very pellum, every path JSON-escaped.
std::string demo_agent_instructions(const std::filesystem::path& program, const DemoAgentFiles& files);

}  // namespace orvane::cli_app
