// The cloud account rows: the account's state, the four sign-in commands and sign-out,
// sync and its settings, the deletions (each answering the state or its own result, or
// rejecting with a `UserError`), and opening the hosted web application, only at its
// own address.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "orvane/cloud/cloud_error.hpp"
#include "orvane/desktop_accounts/cloud_session.hpp"
#include "orvane/desktop_dispatch/rows.hpp"

namespace orvane::desktop_sharing::cloud_account {

struct CloudRowServices {
  // The web application's base address without a trailing "/"; empty when none is set.
  std::function<std::string()> web_base;
  // The system's opener, after the desktop's link check; a refusal is a local failure
  // whose detail is the refusal's sentence.
  std::function<std::expected<void, cloud::cloud_sync::CloudError>(std::string_view link)> open_link;
};

// Whether `url` lies in the web application: the base itself or below "<base>/".
bool inside_web_app(std::string_view url, std::string_view base);

// cmd_cloud_open_web (optional `url`): null, or `UserError` cloud.sync_failed.
void bind_cloud_account_rows(desktop_dispatch::Rows& rows, CloudRowServices services);

// cmd_cloud_status (optional `retry`), cmd_cloud_send_email (`email`),
// cmd_cloud_verify_code (`code`), cmd_cloud_sign_in (`provider`),
// cmd_cloud_cancel_sign_in, cmd_cloud_sign_out.
void bind_cloud_session_rows(desktop_dispatch::Rows& rows, desktop_accounts::cloud_account::CloudServices services);

// cmd_cloud_set_enabled (`enabled`, optional `includeStandaloneNotes`),
// cmd_cloud_sync_now, cmd_cloud_meeting_states (`paths`), cmd_cloud_set_ai_notes
// (`enabled`, optional `consent`), cmd_cloud_ai_notes_offered, cmd_cloud_delete_data,
// cmd_cloud_delete_account.
void bind_cloud_sync_rows(desktop_dispatch::Rows& rows, desktop_accounts::cloud_account::CloudServices services);

}  // namespace orvane::desktop_sharing::cloud_account
