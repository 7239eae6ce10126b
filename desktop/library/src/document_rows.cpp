// The document pane's rows: text files with their snapshots, the documents list,
// working copies and artifacts from meeting templates. Each runs on the main
// thread and answers a message string on failure; the configuration is read afresh
// for the meetings folder at every call.
#include <memory>
#include <string>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_library/document_rows.hpp"
#include "orvane/desktop_library/documents.hpp"
#include "orvane/desktop_library/meeting_artifacts.hpp"
#include "orvane/desktop_library/text_file_commands.hpp"
#include "orvane/desktop_main/desktop_helpers.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"

namespace orvane::desktop_library {

namespace dd = desktop_dispatch;
namespace dc = desktop_library::commands;

namespace {

using Settings = std::shared_ptr<const desktop_state::Settings>;

void bind_text_file_rows(dd::Rows& rows, const Settings& settings) {
  rows.bind("cmd_get_text_file_access", dd::command(dd::key<std::string>("path"), [settings](const std::string& path) {
              return dc::get_text_file_access(path, desktop_main::commands::meetings_folder(*settings));
            }));
  rows.bind("cmd_get_text_file_review",
            dd::command(dd::key<std::string>("path"), [](const std::string& path) { return dc::get_text_file_review(path); }));
  rows.bind("cmd_read_text_file",
            dd::command(dd::key<std::string>("path"), [](const std::string& path) { return dc::read_text_file(path); }));
  rows.bind("cmd_write_text_file", dd::command(dd::key<std::string>("path"), dd::key<std::string>("content"),
                                               [settings](const std::string& path, const std::string& content) {
                                                 return dc::write_text_file(
                                                     path, content, desktop_main::commands::meetings_folder(*settings));
                                               }));
  rows.bind("cmd_restore_text_file_snapshot",
            dd::command(dd::key<std::string>("path"), [settings](const std::string& path) {
              return dc::restore_text_file_snapshot(path, desktop_main::commands::meetings_folder(*settings));
            }));
}

void bind_documents_list_rows(dd::Rows& rows, const Settings& settings) {
  rows.bind("cmd_list_documents", dd::command(dd::optional_key<std::uint64_t, json::UsizeCodec>("limit"),
                                              [settings](std::optional<std::uint64_t> limit) {
                                                return dc::list_documents(
                                                    limit, settings->load(),
                                                    desktop_main::commands::recent_artifacts_path());
                                              }));
  rows.bind("cmd_promote_text_file_to_artifact",
            dd::command(dd::key<std::string>("path"), [settings](const std::string& path) {
              return dc::promote_text_file_to_artifact(path, settings->load(), dc::local_date_today());
            }));
  rows.bind("cmd_create_artifact_from_meeting",
            dd::command(dd::key<std::string>("meetingPath"), dd::key<std::string>("kind"),
                        [settings](const std::string& meeting_path, const std::string& kind) {
                          return dc::create_artifact_from_meeting(meeting_path, kind, settings->load(),
                                                                  dc::local_date_today());
                        }));
}

}  // namespace

void bind_document_rows(dd::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings) {
  bind_text_file_rows(rows, settings);
  bind_documents_list_rows(rows, settings);
}

}  // namespace orvane::desktop_library
