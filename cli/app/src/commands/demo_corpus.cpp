#include "commands/demo_corpus.hpp"

#include <sys/stat.h>

#include <vector>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/demo_agent.hpp"
#include "commands/demo_data.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/set_aside.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

std::span<const CorpusFile> demo_corpus_files() {
  // The data files under corpus/, named as they are written; the build lists them oldest first.
  static const std::vector<CorpusFile> files = [] {
    constexpr std::string_view folder = "corpus/";
    std::vector<CorpusFile> found;
    for (const auto& file : demo_data_files())
      if (file.path.starts_with(folder)) found.push_back({file.path.substr(folder.size()), file.text});
    return found;
  }();
  return files;
}

// A file that cannot be read is moved aside first rather than written over; the new text
// arrives through a synced sibling and a rename, so a failed write leaves the old file
// whole.
CliResult<bool> ensure_demo_file(const fs::path& path, std::string_view text, const DemoWriter& write) {
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(path, ec));
  if (present) {
    auto current = base::util::read_file(path);
    if (current && *current == text) return false;
    if (!current) {
      base::util::Aside how;
      how.word = "unreadable";
      if (auto kept = base::util::set_aside(path, how); !kept) return std::unexpected(CliError::from_io(kept.error()));
    }
  }
  if (write) {
    if (auto written = write(path, text); !written) return std::unexpected(std::move(written.error()));
    return true;
  }
  if (auto written = base::util::write_atomic(path, text); !written)
    return std::unexpected(CliError::from_io(written.error()));
  return true;
}

CliResult<DemoCorpusResult> install_demo_corpus(const fs::path& folder) {
  if (auto made = base::util::make_dirs(folder, 0700); !made) return std::unexpected(CliError::from_io(made.error()));
  // The demo's own folder, also when an earlier run left it wider.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(CliError::from_io(IoError::last_os_error()));
  DemoCorpusResult result{folder, demo_corpus_files().size(), 0};
  for (const auto& file : demo_corpus_files()) {
    auto wrote = ensure_demo_file(folder / file.name, file.text);
    if (!wrote) return std::unexpected(std::move(wrote.error()));
    if (*wrote) ++result.written;
  }
  return result;
}

CliResult<> setup_demo_corpus() {
  // Absolute, so the agent's files name the corpus whatever folder the agent starts in.
  std::error_code ec;
  const fs::path data = fs::absolute(base::data_dir(), ec);
  if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  auto result = install_demo_corpus(data / "demo");
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->written > 0)
    err(fmt::format("Demo corpus ready at: {} ({} fixture meetings)\n", result->folder.string(), result->written));
  else
    err(fmt::format("Demo corpus already ready at: {}\n", result->folder.string()));
  auto agent = install_demo_agent_files(data / "demo-agent", result->folder, demo_corpus_files());
  if (!agent) return std::unexpected(std::move(agent.error()));
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) program = "pellum";
  err(demo_agent_instructions(program, *agent));
  return {};
}

}  // namespace orvane::cli_app
