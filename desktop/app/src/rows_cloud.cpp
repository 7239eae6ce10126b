// The cloud account's rows over the running program: its event to every window, the
// main window, the system's opener for the browser sign-in and the task runtime; and
// the background sync the set-up starts.
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_sharing/cloud_account_rows.hpp"
#include "orvane/desktop_sharing/cloud_sync.hpp"
#include "orvane/desktop_state/links.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

desktop_accounts::cloud_account::CloudServices cloud_services(const RowServices& services) {
  desktop_accounts::cloud_account::CloudServices s;
  const auto shell = services.shell;
  s.emit_changed = [shell] {
    if (auto* running = shell()) (void)running->emit("cloud://changed", "null");
  };
  s.show_main_window = [shell, &setup = services.setup] {
    if (auto* running = shell()) desktop_main::commands::show_main_window(*running, setup.main_window);
  };
  s.open_browser = program_link_opener<desktop_accounts::accounts::AccountsError,
                                       desktop_accounts::accounts::AccountsError::BrowserNotOpened>();
  s.runtime = services.runtime;
  s.settings = services.app.settings;
  return s;
}

void bind_cloud_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_sharing::cloud_account::bind_cloud_session_rows(rows, cloud_services(services));
  desktop_sharing::cloud_account::bind_cloud_sync_rows(rows, cloud_services(services));
}

void add_cloud_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services) {
  setup.start_cloud_sync = [cloud = cloud_services(services)] {
    (void)desktop_sharing::cloud_account::start_cloud_sync_thread(cloud);
  };
}

}  // namespace orvane::desktop_app
