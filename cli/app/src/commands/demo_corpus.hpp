// The demo corpus: five fixed meeting notes with known answers (which pricing decision
// is current, what was cut, which promises are open and who owns them, one customer
// thread), written into a folder an agent client can be pointed at.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "app/error.hpp"

namespace orvane::cli_app {

struct CorpusFile {
  std::string_view name;
  std::string_view text;
};

// The five notes, oldest first, as the data files under corpus/ hold them.
std::span<const CorpusFile> demo_corpus_files();

struct DemoCorpusResult {
  std::filesystem::path folder;
  std::size_t total = 0;
  std::size_t written = 0;
};

// Puts `text` in place at the path, durably.
using DemoWriter = std::function<CliResult<>(const std::filesystem::path&, std::string_view)>;

// Makes the file hold exactly `text`: false when it already did. A file that cannot be
// read is moved aside ("<name>.unreadable-<stamp>"), never written over. Without a
// writer the text goes through the durable writer.
CliResult<bool> ensure_demo_file(const std::filesystem::path& path, std::string_view text,
                                 const DemoWriter& write = {});

// Writes each note that is missing, unreadable or different; leaves identical ones and
// every other file of the folder alone. The folder is owner-only, the notes 0600.
CliResult<DemoCorpusResult> install_demo_corpus(const std::filesystem::path& folder);

// `setup --demo`: the corpus in the data directory's `demo` folder, the agent's files in
// `demo-agent` beside it, then how to point an agent at them.
CliResult<> setup_demo_corpus();

}  // namespace orvane::cli_app
