#include "commands/demo_corpus.hpp"

#include <sys/stat.h>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/set_aside.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

// Writes one note unless it already holds exactly the corpus text. A file that cannot
// be read is moved aside first rather than written over; the new text arrives through a
// synced sibling and a rename, so a failed write leaves the old file whole.
CliResult<bool> ensure_file(const fs::path& path, std::string_view text) {
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(path, ec));
  if (present) {
    auto current = util::read_file(path);
    if (current && *current == text) return false;
    if (!current) {
      util::Aside how;
      how.word = "unreadable";
      if (auto kept = util::set_aside(path, how); !kept) return std::unexpected(CliError::from_io(kept.error()));
    }
  }
  if (auto written = util::write_atomic(path, text); !written)
    return std::unexpected(CliError::from_io(written.error()));
  return true;
}

}  // namespace

CliResult<DemoCorpusResult> install_demo_corpus(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(CliError::from_io(IoError::last_os_error()));
  DemoCorpusResult result{folder, demo_corpus_files().size(), 0};
  for (const auto& file : demo_corpus_files()) {
    auto wrote = ensure_file(folder / file.name, file.text);
    if (!wrote) return std::unexpected(std::move(wrote.error()));
    if (*wrote) ++result.written;
  }
  return result;
}

CliResult<> setup_demo_corpus() {
  auto result = install_demo_corpus(config::data_dir() / "demo");
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->written > 0)
    err(fmt::format("Demo corpus ready at: {} ({} fixture meetings)\n", result->folder.string(), result->written));
  else
    err(fmt::format("Demo corpus already ready at: {}\n", result->folder.string()));
  return {};
}

}  // namespace orvane::cli
