#include "commands/demo_agent.hpp"

#include <sys/stat.h>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "commands/demo_data.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/toml_edit.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

// A JSON string; a path that is not UTF-8 cannot be named exactly in JSON at all.
std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CliResult<> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(folder, ec)))
    return std::unexpected(CliError(fmt::format("{} is a symbolic link; the demo agent's files are not written through one",
                                                folder.string())));
  if (auto made = base::util::make_dirs(folder, 0700); !made) return std::unexpected(CliError::from_io(made.error()));
  // The demo's own folder, also when an earlier run left it wider.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(CliError::from_io(IoError::last_os_error()));
  return {};
}

// Every corpus note shared, each with the id the server offers it under.
agents::pellum_mcp::Selection corpus_selection(const fs::path& corpus, std::span<const CorpusFile> notes) {
  agents::pellum_mcp::Selection selection;
  selection.version = 2;
  for (const auto& note : notes) {
    const std::string path = (corpus / note.name).string();
    selection.ids[path] = agents::pellum_mcp::assign_meeting_id(selection, path, note.text);
    selection.meetings.push_back(path);
  }
  return selection;
}

}  // namespace

CliResult<DemoAgentFiles> install_demo_agent_files(const fs::path& folder, const fs::path& corpus,
                                                   std::span<const CorpusFile> notes) {
  DemoAgentFiles files{folder, folder / "config.toml", folder / "mcp-selection.json", 0};
  if (auto made = make_private_folder(folder); !made) return std::unexpected(std::move(made.error()));

  const std::string settings = fill_demo_text(
      demo_text("agent/config.toml"), {{"output_dir", config::toml_edit::Value::string(corpus.string()).to_string()}});
  auto wrote = ensure_demo_file(files.config, settings);
  if (!wrote) return std::unexpected(std::move(wrote.error()));
  files.written += *wrote;

  const auto selection = corpus_selection(corpus, notes);
  auto write_selection = [&](const fs::path& path, std::string_view) -> CliResult<> {
    if (auto written = agents::pellum_mcp::write_selection_at(path, selection); !written)
      return std::unexpected(CliError(written.error().text()));
    return {};
  };
  wrote = ensure_demo_file(files.selection, agents::pellum_mcp::selection_text(selection), write_selection);
  if (!wrote) return std::unexpected(std::move(wrote.error()));
  files.written += *wrote;
  return files;
}

std::string demo_agent_instructions(const fs::path& program, const DemoAgentFiles& files) {
  return fill_demo_text(demo_text("agent/instructions.txt"), {{"command", json_text(program.string())},
                                                              {"config", json_text(files.config.string())},
                                                              {"selection", json_text(files.selection.string())}});
}

}  // namespace orvane::cli_app
