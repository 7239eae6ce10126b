// The account's rows: each answers the account's state with its keys in order.
#include "orvane/desktop_accounts/cloud_sign_in.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_sharing/cloud_account_rows.hpp"

namespace orvane::desktop_sharing::cloud_account {
namespace {

namespace dd = desktop_dispatch;

dd::Answer answer_state(const desktop_accounts::cloud_account::CloudState& state) {
  return dd::answer_record(state.to_json());
}

std::expected<dd::Answer, UserError> answer_outcome(
    std::expected<desktop_accounts::cloud_account::CloudState, UserError> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return answer_state(*outcome);
}

}  // namespace

void bind_cloud_session_rows(dd::Rows& rows, desktop_accounts::cloud_account::CloudServices services) {
  rows.bind("cmd_cloud_status", dd::command(dd::optional_key<bool>("retry"), [services](std::optional<bool> retry) {
              return answer_state(desktop_accounts::cloud_account::cloud_state(services.record(), retry.value_or(false),
                                                                               *services.settings));
            }));
  rows.bind("cmd_cloud_send_email", dd::command(dd::key<std::string>("email"), [services](std::string email) {
              return answer_outcome(desktop_accounts::cloud_account::send_email(services, email));
            }));
  rows.bind("cmd_cloud_verify_code", dd::command(dd::key<std::string>("code"), [services](std::string code) {
              return answer_outcome(desktop_accounts::cloud_account::verify_code(services, code));
            }));
  rows.bind("cmd_cloud_sign_in", dd::command(dd::key<std::string>("provider"), [services](std::string provider) {
              return answer_outcome(desktop_accounts::cloud_account::sign_in(services, provider));
            }));
  rows.bind("cmd_cloud_cancel_sign_in", dd::command([services] {
              return answer_state(desktop_accounts::cloud_account::cancel_sign_in(services));
            }));
  rows.bind("cmd_cloud_sign_out",
            dd::command([services] { return answer_state(desktop_accounts::cloud_account::sign_out(services)); }));
}

}  // namespace orvane::desktop_sharing::cloud_account
