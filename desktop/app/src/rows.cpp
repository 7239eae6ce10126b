// The program's rows: each area's binder, in one place, so the tests bind what the
// program binds.
#include "rows.hpp"

#include <memory>

#include "orvane/cloud/endpoint.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop/calendar_rows.hpp"
#include "orvane/desktop/call_answers.hpp"
#include "orvane/desktop/cloud_account_rows.hpp"
#include "orvane/desktop/dictation_rows.hpp"
#include "orvane/desktop/library_rows.hpp"
#include "orvane/desktop/links.hpp"
#include "orvane/desktop/live_transcript.hpp"
#include "orvane/desktop/provider_key_rows.hpp"
#include "orvane/desktop/recording_rows.hpp"
#include "orvane/desktop/settings_inputs.hpp"
#include "orvane/desktop/space_inputs.hpp"
#include "orvane/desktop/summary_usage.hpp"
#include "orvane/desktop/tool_setup_rows.hpp"
#include "orvane/desktop/voice_rows.hpp"
#include "orvane/platform/opener.hpp"

namespace orvane::desktop_app {
namespace {

// The cloud rows over the configured web address and the system's opener, after the
// desktop's link check.
desktop::cloud_account::CloudRowServices cloud_row_services() {
  return {[] { return cloud::cloud_sync::web_base(); },
          [](std::string_view link) { return desktop::open_link(program_opener(), link); }};
}

// The live transcript over the running shell and state; the shortcut manager's checks,
// dictation's microphone test and the processing follow-up come with their areas.
desktop::commands::LiveTranscriptServices live_transcript_services(const RowServices& services) {
  desktop::commands::LiveTranscriptServices live;
  live.shell = services.shell;
  live.state = services.app.managed.state;
  live.config_path = [] { return config::Config::config_path(); };
  live.runtime = services.runtime;
  live.refresh_capture_indicators = [&setup = services.setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  return live;
}

}  // namespace

platform::Opener* program_opener() {
  static const std::unique_ptr<platform::Opener> opener = platform::desktop_opener();
  return opener.get();
}

void bind_program_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  // ---- Each area binds its rows ----
  bind_actions_rows(rows, services);
  bind_core_rows(rows, services);
  bind_window_rows(rows, services);
  bind_logo_rows(rows, services);
  bind_notice_rows(rows, services);
  bind_calendar_rows(rows, services);
  bind_update_rows(rows, services);
  bind_settings_and_window_rows(rows, services);

  // ---- The desktop library's areas, over the settings file and the folders they name ----
  const auto config_path = [] { return config::Config::config_path(); };
  desktop::bind_recording_rows(rows);
  desktop::bind_dictation_rows(rows, {services.shell, services.app.managed.state});
  desktop::bind_live_transcript_rows(rows, live_transcript_services(services));
  desktop::bind_calendar_rows(rows);
  desktop::bind_tool_setup_rows(rows);
  desktop::bind_voice_rows(rows, {config_path, services.runtime});
  desktop::provider_keys::bind_provider_key_rows(rows);
  desktop::cloud_account::bind_cloud_account_rows(rows, cloud_row_services());
  // No assistant workspace in this build: the palette knows only the Recall workspace.
  desktop::bind_library_rows(rows, {});
  desktop::call_detect::bind_call_answer_rows(rows, {config_path});
  desktop::commands::bind_settings_input_rows(rows, {config_path});
  desktop::space_commands::bind_space_update_row(rows, {[] { return config::Config::load().output_dir; }});
  desktop::summary_providers::bind_summary_usage_row(rows);
}

}  // namespace orvane::desktop_app
