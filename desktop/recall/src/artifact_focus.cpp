// The open artifact as the assistant sees it: the recent list, `CURRENT_ARTIFACT.md`
// in its workspace and a notice typed into its session, kept in step with the
// document pane. The session table stays locked until the notice is written.
#include <fmt/format.h>

#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/assistant_workspace.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"
#include "orvane/desktop_main/text_files.hpp"
#include "orvane/desktop_recall/assistant_terminal.hpp"

namespace orvane::desktop_recall::commands {

std::expected<void, AssistantError> notify_assistant_artifact_focus(const AssistantTerminalServices& services,
                                                                    const std::optional<std::string>& file_name) {
  const std::string notice =
      file_name ? fmt::format("Pellum opened artifact {}. Read CURRENT_ARTIFACT.md and your assistant instructions "
                              "(CLAUDE.md or AGENTS.md). The user has this file open in the document pane beside this "
                              "chat and may want help editing it. If you update it on disk, the viewer will refresh "
                              "live.",
                              *file_name)
                : std::string("Pellum cleared the open artifact focus. Ignore CURRENT_ARTIFACT.md unless it "
                              "reappears. If CURRENT_MEETING.md exists, prioritize it; otherwise continue in general "
                              "assistant mode.");
  return services.sessions->with(
      [&](desktop_state::pty::SessionTable& sessions) -> std::expected<void, AssistantError> {
        if (!desktop_state::pty::assistant_session_id(sessions)) return {};
        const auto program =
            desktop_state::pty::session_program(sessions, desktop_state::pty::assistant_id).value_or("");
        if (auto typed = desktop_state::pty::write_input(sessions, desktop_state::pty::assistant_id,
                                                         notice_input(program, notice));
            !typed)
          return std::unexpected(AssistantError::Session{typed.error().text()});
        return {};
      });
}

std::expected<void, AssistantError> set_open_artifact(const AssistantTerminalServices& services,
                                                      std::string_view path) {
  auto resolved = desktop_main::commands::validate_text_file(path);
  if (!resolved) return std::unexpected(AssistantError::ArtifactRefused{resolved.error().text()});
  desktop_main::commands::record_recent_artifact(*resolved);
  const auto config = services.settings->load();
  auto workspace = desktop_main::assistant::ensure_workspace(config);
  if (!workspace) return std::unexpected(AssistantError::Workspace{workspace.error().text()});
  if (auto written = desktop_main::assistant::write_agent_instructions(*workspace, config); !written)
    return std::unexpected(AssistantError::Workspace{written.error().text()});
  if (auto written = desktop_main::assistant::write_open_artifact(*workspace, *resolved); !written)
    return std::unexpected(AssistantError::Workspace{written.error().text()});
  return notify_assistant_artifact_focus(services, resolved->filename().string());
}

std::expected<void, AssistantError> clear_open_artifact(const AssistantTerminalServices& services) {
  const fs::path workspace = desktop_main::assistant::workspace_dir();
  std::error_code ec;
  if (fs::is_directory(workspace, ec))
    if (auto cleared = desktop_main::assistant::clear_open_artifact(workspace); !cleared)
      return std::unexpected(AssistantError::Workspace{cleared.error().text()});
  return notify_assistant_artifact_focus(services, std::nullopt);
}

}  // namespace orvane::desktop_recall::commands
