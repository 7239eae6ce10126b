// The AI application connector commands over the core's registration and selection.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include <spdlog/spdlog.h>

#include "orvane/agents/mcp_client_log.hpp"
#include "orvane/agents/mcp_clients.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_accounts/connector_rows.hpp"
#include "orvane/desktop_calendar/calendar_rows.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/search/authorized_read.hpp"

namespace orvane::desktop_accounts::connector {

using desktop_state::connector::SharedMeetingEntry;

namespace fs = std::filesystem;
namespace clients = agents::pellum_mcp_clients;
namespace mcp = agents::pellum_mcp;
using Error = accounts::AccountsError;

namespace {

struct ClientNames {
  std::string_view id;
  std::array<std::string_view, 3> names;
};

constexpr std::array<ClientNames, 4> client_names = {{
    {"claude-desktop", {"claude-ai", "Claude Desktop", "claude-desktop"}},
    {"claude-code", {"claude-code", "Claude Code", ""}},
    {"cursor", {"cursor-vscode", "Cursor", "cursor"}},
    {"codex", {"codex-mcp-client", "Codex", "codex"}},
}};

bool regular_file(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<clients::McpClient, Error> known_app(std::string_view app) {
  auto client = clients::client_from_id(app);
  if (!client) return std::unexpected(Error::UnknownApp{std::string(app)});
  return *client;
}

std::expected<mcp::Selection, Error> read_selection(const ConnectorServices& services) {
  const auto path = services.selection_path();
  auto selection = mcp::read_selection(path);
  if (!selection) return std::unexpected(Error::Selection{std::move(selection.error()), path});
  return std::move(*selection);
}

std::expected<std::vector<std::string>, Error> write_selection(const ConnectorServices& services,
                                                               const mcp::Selection& selection) {
  if (auto written = mcp::write_selection_at(services.selection_path(), selection); !written)
    return std::unexpected(Error::SelectionNotWritten{std::move(written.error())});
  return selection.meetings;
}

std::expected<config::Config, Error> strict_config(const ConnectorServices& services) {
  auto config = services.settings->load_strict();
  if (!config) return std::unexpected(Error::Settings{config.error()});
  return std::move(*config);
}

void drop_entry(mcp::Selection& selection, const std::string& path) {
  std::erase(selection.meetings, path);
  selection.ids.erase(path);
}

// The canonical note inside the canonical meetings folder, a regular `.md` file.
std::expected<fs::path, Error> saved_meeting(const config::Config& config, const std::string& path) {
  std::error_code ec;
  const fs::path folder = fs::canonical(config.output_dir, ec);
  if (ec) return std::unexpected(Error::Unresolved{config.output_dir, ec});
  const fs::path note = fs::canonical(fs::path(path), ec);
  if (ec) return std::unexpected(Error::Unresolved{fs::path(path), ec});
  const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), note.begin(), note.end());
  if (end != folder.end() || rest == note.end() || !regular_file(note) || note.extension() != ".md")
    return std::unexpected(Error::NotAMeeting{});
  return note;
}

std::expected<std::string, Error> note_text(const fs::path& note) {
  auto text = base::util::read_file(note);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text);
}

}  // namespace

std::optional<fs::path> connector_program(const std::optional<fs::path>& folder) {
  if (!folder) return std::nullopt;
  for (std::string_view name : {"pellum", "orvane"})
    if (regular_file(*folder / name)) return *folder / name;
  return std::nullopt;
}

std::optional<std::string_view> client_app(std::string_view client_name) {
  for (const ClientNames& app : client_names)
    for (std::string_view name : app.names)
      if (!name.empty() && base::text::equals_ignore_ascii_case(name, client_name)) return app.id;
  return std::nullopt;
}

std::expected<ConnectorStatus, Error> ai_apps(const ConnectorServices& services) {
  const auto home = services.home();
  if (!home) return std::unexpected(Error::NoHome{});
  const auto program = connector_program(services.program_folder());
  std::map<std::string, std::string> last_used;
  std::vector<ConnectorClient> others;
  for (const auto& [name, record] : mcp::read_client_log(mcp::client_log_path(services.selection_path()))) {
    const auto app = client_app(name);
    if (!app) {
      others.push_back({name, record.version, record.last_seen});
      continue;
    }
    auto& used = last_used[std::string(*app)];
    used = std::max(used, record.last_seen);
  }
  return connector_status(program, connector_apps(*home, program, last_used), std::move(others), services.places());
}

std::expected<desktop_state::connector::McpConfigPreview, Error> preview_app(const ConnectorServices& services,
                                                                             std::string_view app) {
  const auto program = connector_program(services.program_folder());
  if (!program) return std::unexpected(Error::ConnectorMissing{});
  auto client = known_app(app);
  if (!client) return std::unexpected(std::move(client.error()));
  const auto home = services.home();
  if (!home) return std::unexpected(Error::NoHome{});
  auto preview = clients::preview(*client, *home, *program);
  if (!preview) return std::unexpected(Error::AppConfig{std::move(preview.error())});
  return std::move(*preview);
}

std::expected<desktop_state::connector::McpConfigChange, Error> connect_app(const ConnectorServices& services,
                                                                            std::string_view app, bool confirmed) {
  if (!confirmed) return std::unexpected(Error::ConfirmFirst{});
  const auto program = connector_program(services.program_folder());
  if (!program) return std::unexpected(Error::ConnectorMissing{});
  auto client = known_app(app);
  if (!client) return std::unexpected(std::move(client.error()));
  const auto home = services.home();
  if (!home) return std::unexpected(Error::NoHome{});
  auto change = clients::connect(*client, *home, *program);
  if (!change) return std::unexpected(Error::AppConfig{std::move(change.error())});
  return std::move(*change);
}

std::expected<desktop_state::connector::McpConfigChange, Error> disconnect_app(const ConnectorServices& services,
                                                                               std::string_view app, bool confirmed) {
  if (!confirmed) return std::unexpected(Error::ConfirmFirst{});
  auto client = known_app(app);
  if (!client) return std::unexpected(std::move(client.error()));
  const auto home = services.home();
  if (!home) return std::unexpected(Error::NoHome{});
  auto change = clients::disconnect(*client, *home);
  if (!change) return std::unexpected(Error::AppConfig{std::move(change.error())});
  return std::move(*change);
}

std::expected<std::vector<SharedMeetingEntry>, Error> shared_meetings(
    const ConnectorServices& services) {
  const std::lock_guard hold(desktop_calendar::commands::mcp_selection_lock());
  auto config = strict_config(services);
  if (!config) return std::unexpected(std::move(config.error()));
  auto selection = read_selection(services);
  if (!selection) return std::unexpected(std::move(selection.error()));
  std::vector<SharedMeetingEntry> entries;
  for (const mcp::SelectedMeeting& meeting : mcp::select_meetings(*selection, config->output_dir)) {
    SharedMeetingEntry entry{meeting.path, meeting.id, std::nullopt, std::nullopt, false, meeting.archived};
    if (auto read = search::read_authorized_meeting(meeting.path, *config, false); read && !meeting.archived) {
      entry.title = read->frontmatter.title;
      entry.date = base::timefmt::format_rfc3339(read->frontmatter.date);
      entry.available = true;
    } else {
      entry.title = fs::path(meeting.path).stem().string();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::expected<std::vector<std::string>, Error> selected_meetings(const ConnectorServices& services) {
  const std::lock_guard hold(desktop_calendar::commands::mcp_selection_lock());
  auto config = strict_config(services);
  if (!config) return std::unexpected(std::move(config.error()));
  auto selection = read_selection(services);
  if (!selection) return std::unexpected(std::move(selection.error()));
  // Where each shared note is now: a meeting renamed or moved since it was shared is
  // still shared, under the id the apps were given.
  std::vector<std::string> paths;
  for (const mcp::SelectedMeeting& meeting : mcp::select_meetings(*selection, config->output_dir))
    if (!meeting.archived) paths.push_back(meeting.path);
  return paths;
}

namespace {

// The listed entries whose note is `note` now, by its listed path or where it was found.
std::vector<mcp::SelectedMeeting> entries_of(const std::vector<mcp::SelectedMeeting>& entries, const fs::path& note) {
  std::vector<mcp::SelectedMeeting> out;
  for (const mcp::SelectedMeeting& entry : entries)
    if (base::util::same_path(entry.path, note) || entry.path == note.string()) out.push_back(entry);
  return out;
}

std::string listed_as(const mcp::SelectedMeeting& entry) { return entry.listed.empty() ? entry.path : entry.listed; }

// The entry goes on at the note's path now, under the id it was offered under.
void follow(mcp::Selection& selection, const mcp::SelectedMeeting& entry, const std::string& now) {
  const std::string listed = listed_as(entry);
  if (listed == now) {
    selection.ids.try_emplace(now, entry.id);
    return;
  }
  std::ranges::replace(selection.meetings, listed, now);
  selection.ids.erase(listed);
  selection.ids[now] = entry.id;
}

}  // namespace

std::expected<std::vector<std::string>, Error> set_meeting_shared(const ConnectorServices& services,
                                                                  const std::string& path, bool selected) {
  const std::lock_guard hold(desktop_calendar::commands::mcp_selection_lock());
  auto selection = read_selection(services);
  if (!selection) return std::unexpected(std::move(selection.error()));
  auto config = strict_config(services);
  if (!selected) {
    // A note that is gone is removed by the text the page holds; one renamed or moved
    // since it was shared, by the entry that finds it.
    drop_entry(*selection, path);
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (!ec) drop_entry(*selection, canonical.string());
    if (config && !ec)
      for (const mcp::SelectedMeeting& entry : entries_of(mcp::select_meetings(*selection, config->output_dir), canonical))
        drop_entry(*selection, listed_as(entry));
    return write_selection(services, *selection);
  }
  if (!config) return std::unexpected(std::move(config.error()));
  auto note = saved_meeting(*config, path);
  if (!note) return std::unexpected(std::move(note.error()));
  // The meeting is shared under an id it holds alone: a newcomer holding it too (a copy)
  // is first given one of its own, and the id is recorded as handed out for this note.
  if (auto claimed = note::markdown::claim_meeting_id(config->output_dir, *note); !claimed) {
    // Shared under that id, it would name either note: the person is told both.
    if (claimed.error().contested()) return std::unexpected(Error::IdContested{claimed.error().text()});
    spdlog::warn("sharing {} under the id it holds, as it could not be given one of its own: {}", note->string(),
                 claimed.error().text());
  }
  auto text = note_text(*note);
  if (!text) return std::unexpected(std::move(text.error()));
  const std::string canonical = note->string();
  // Shared already, under an older name or from another place (a rename, a move, a
  // copied library): it goes on at this path under the id the apps were given.
  if (const auto shared = entries_of(mcp::select_meetings(*selection, config->output_dir), *note); !shared.empty()) {
    follow(*selection, shared.front(), canonical);
    for (std::size_t i = 1; i < shared.size(); ++i) drop_entry(*selection, listed_as(shared[i]));
    if (std::ranges::find(selection->meetings, canonical) == selection->meetings.end())
      selection->meetings.push_back(canonical);
    return write_selection(services, *selection);
  }
  if (selection->meetings.size() >= mcp::selection_limit)
    return std::unexpected(Error::TooManyShared{mcp::selection_limit});
  selection->meetings.push_back(canonical);
  selection->ids[canonical] = mcp::assign_meeting_id(*selection, canonical, *text);
  if (selection->version == 0) selection->version = 2;
  return write_selection(services, *selection);
}

void bind_connector_rows(desktop_dispatch::Rows& rows, ConnectorServices services) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_pellum_ai_apps", dd::command([services] { return ai_apps(services); }));
  rows.bind("cmd_pellum_ai_app_preview", dd::command(dd::key<std::string>("app"), [services](const std::string& app) {
              return preview_app(services, app);
            }));
  rows.bind("cmd_pellum_ai_app_connect",
            dd::command(dd::key<std::string>("app"), dd::key<bool>("confirmed"),
                        [services](const std::string& app, bool confirmed) {
                          return connect_app(services, app, confirmed);
                        }));
  rows.bind("cmd_pellum_ai_app_disconnect",
            dd::command(dd::key<std::string>("app"), dd::key<bool>("confirmed"),
                        [services](const std::string& app, bool confirmed) {
                          return disconnect_app(services, app, confirmed);
                        }));
  rows.bind("cmd_pellum_mcp_shared", dd::command([services] { return shared_meetings(services); }));
  rows.bind("cmd_pellum_mcp_selection", dd::command([services] { return selected_meetings(services); }));
  rows.bind("cmd_pellum_set_mcp_meeting",
            dd::command(dd::key<std::string>("path"), dd::key<bool>("selected"),
                        [services](const std::string& path, bool selected) {
                          return set_meeting_shared(services, path, selected);
                        }));
}

}  // namespace orvane::desktop_accounts::connector
