// The demo corpus: five fixed meeting notes with known answers (which pricing decision
// is current, what was cut, which promises are open and who owns them, one customer
// thread), written into a folder an agent client can be pointed at.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "app/error.hpp"

namespace orvane::cli {

struct CorpusFile {
  std::string_view name;
  std::string_view text;
};

// The five notes, oldest first.
std::span<const CorpusFile> demo_corpus_files();

struct DemoCorpusResult {
  std::filesystem::path folder;
  std::size_t total = 0;
  std::size_t written = 0;
};

// Writes each note that is missing, unreadable or different; leaves identical ones and
// every other file of the folder alone. The folder is owner-only, the notes 0600.
CliResult<DemoCorpusResult> install_demo_corpus(const std::filesystem::path& folder);

// `setup --demo`: the corpus in the data directory's `demo` folder, then how to use it.
CliResult<> setup_demo_corpus();

}  // namespace orvane::cli
