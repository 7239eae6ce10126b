// The summaries kept without notes and the background retries of failed ones, over the
// settings file, the application's re-summarize slot and the running shell.
#include <thread>

#include "orvane/config/config.hpp"
#include "orvane/desktop_library/meeting_resummarize.hpp"
#include "orvane/desktop_library/summary_retries.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

void bind_summary_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_library::summary_retries::bind_summary_retry_rows(rows, services.app.settings);
}

// An applied retry settles the latest-output notice as a re-summarize from the meeting
// view does.
desktop_library::summary_retries::SummaryRetryServices summary_retry_services(const RowServices& services) {
  desktop_library::summary_retries::SummaryRetryServices retries;
  // The program's one settings reader, as its rows have, not a reader of its own.
  retries.settings = services.app.settings;
  retries.slot = services.app.managed.state->resummarize_slot;
  retries.refresh_latest_notice = [state = services.app.managed.state](const std::filesystem::path& note) {
    desktop_library::commands::incomplete_summary_notice(*state->latest_output, note);
  };
  retries.emit = [shell = services.shell](std::string_view event, const std::string& payload) {
    if (auto* running = shell()) (void)running->emit(event, payload);
  };
  return retries;
}

void add_summary_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services) {
  setup.summary_retry_loop = [retries = summary_retry_services(services)] {
    desktop_library::summary_retries::summary_retry_loop(retries, [](std::chrono::seconds interval) {
      std::this_thread::sleep_for(interval);
      return true;
    });
  };
}

}  // namespace orvane::desktop_app
