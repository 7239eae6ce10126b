// The sync and deletion rows: each answers the account's state, the meetings' cloud
// states, the deleted count or the account's deletion, or rejects with a `UserError`.
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_sharing/cloud_account_rows.hpp"
#include "orvane/desktop_sharing/cloud_deletion.hpp"
#include "orvane/desktop_sharing/cloud_sync.hpp"

namespace orvane::desktop_sharing::cloud_account {
namespace {

namespace dd = desktop_dispatch;

std::expected<dd::Answer, UserError> answer_outcome(
    std::expected<desktop_accounts::cloud_account::CloudState, UserError> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return dd::answer_record(outcome->to_json());
}

}  // namespace

void bind_cloud_sync_rows(dd::Rows& rows, desktop_accounts::cloud_account::CloudServices services) {
  rows.bind("cmd_cloud_set_enabled",
            dd::command(dd::key<bool>("enabled"), dd::optional_key<bool>("includeStandaloneNotes"),
                        [services](bool enabled, std::optional<bool> standalone) {
                          return answer_outcome(set_enabled(services, enabled, standalone));
                        }));
  rows.bind("cmd_cloud_sync_now", dd::command([services] { return answer_outcome(sync_now(services)); }));
  rows.bind("cmd_cloud_meeting_states",
            dd::command(dd::key<std::vector<std::string>>("paths"),
                        [services](const std::vector<std::string>& paths) { return meeting_states(services, paths); }));
  rows.bind("cmd_cloud_set_ai_notes",
            dd::command(dd::key<bool>("enabled"), dd::optional_key<std::uint32_t>("consent"),
                        [services](bool enabled, std::optional<std::uint32_t> consent) {
                          return answer_outcome(set_ai_notes(services, enabled, consent));
                        }));
  rows.bind("cmd_cloud_ai_notes_offered",
            dd::command([services] { return answer_outcome(ai_notes_offered(services)); }));
  rows.bind("cmd_cloud_delete_data", dd::command([services] { return delete_data(services); }));
  rows.bind("cmd_cloud_delete_account",
            dd::command([services]() -> std::expected<nlohmann::json, UserError> {
              auto deleted = delete_account(services);
              if (!deleted) return std::unexpected(std::move(deleted.error()));
              return nlohmann::json{{"account_deleted", *deleted}};
            }));
}

}  // namespace orvane::desktop_sharing::cloud_account
