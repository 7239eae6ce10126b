// The Coach rows over the surface commands and the settings bodies.
#include "orvane/desktop_coach/coach_rows.hpp"

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_coach {

namespace dd = desktop_dispatch;

namespace {

// The settings bodies read the file and probe the model server: on the blocking pool
// when there is one.
template <class F>
auto on_pool(const std::function<dd::TaskRuntime*()>& runtime, F body) {
  dd::TaskRuntime* pool = runtime ? runtime() : nullptr;
  if (pool == nullptr) return body();
  return pool->blocking(std::move(body)).get();
}

}  // namespace

void bind_coach_rows(dd::Rows& rows, const CoachRowServices& services) {
  const commands::CoachServices& coach = services.coach;
  const auto settings = services.settings ? services.settings : desktop_state::Settings::program();
  rows.bind("cmd_copilot_surface_status",
            dd::command([coach] { return desktop_coach::commands::coach_surface_status(coach); }));
  rows.bind("cmd_start_copilot_surface",
            dd::command(dd::optional_key<std::string>("goal"), [coach](std::optional<std::string> goal) {
              return desktop_coach::commands::start_copilot_surface(coach, std::move(goal));
            }));
  rows.bind("cmd_pause_copilot_surface",
            dd::command([coach] { return desktop_coach::commands::pause_copilot_surface(coach); }));
  rows.bind("cmd_resume_copilot_surface",
            dd::command([coach] { return desktop_coach::commands::resume_copilot_surface(coach); }));
  rows.bind("cmd_stop_copilot_surface",
            dd::command([coach] { return desktop_coach::commands::stop_copilot_surface(coach); }));
  rows.bind("cmd_dismiss_copilot_nudge",
            dd::command([coach] { return desktop_coach::commands::dismiss_copilot_nudge(coach); }));
  rows.bind("cmd_set_copilot_critical_notifications", dd::command(dd::key<bool>("enabled"), [coach](bool enabled) {
              return desktop_coach::commands::set_copilot_critical_notifications(coach, enabled);
            }));

  const auto& runtime = services.runtime;
  const auto& readiness = services.readiness;
  rows.bind("cmd_get_coach_settings", dd::command([settings, runtime, readiness] {
              return on_pool(runtime, [settings, readiness] { return commands::get_coach_settings(*settings, readiness); });
            }));
  rows.bind("cmd_set_coach_settings",
            dd::command(dd::key<desktop_main::commands::CoachSettingsInput>("settings"),
                        [settings, runtime, readiness](desktop_main::commands::CoachSettingsInput input) {
                          return on_pool(runtime, [settings, input = std::move(input), readiness] {
                            return commands::set_coach_settings(*settings, input, readiness);
                          });
                        }));
  rows.bind("cmd_mark_coach_onboarding_seen", dd::command([settings, runtime] {
              return on_pool(runtime, [settings] { return commands::mark_coach_onboarding_seen(*settings); });
            }));
}

}  // namespace orvane::desktop_coach
