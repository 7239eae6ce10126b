// The on-device Coach model's row.
#include "orvane/desktop_coach/coach_model_rows.hpp"

#include <spdlog/spdlog.h>

#include "orvane/desktop_main/coach_model.hpp"

namespace orvane::desktop_coach {

namespace dd = desktop_dispatch;

desktop_main::commands::CoachSetupServices coach_setup_services(const CoachModelRowServices& services) {
  desktop_main::commands::CoachSetupServices setup;
  setup.settings = services.settings;
  setup.coach_settings = services.coach_settings;
  setup.emit = [shell = services.shell](const desktop_main::commands::CoachSetupProgress& progress) {
    desktop_state::Shell* running = shell ? shell() : nullptr;
    // An event nobody can receive is dropped: the answer still comes.
    if (running != nullptr) (void)running->emit("coach:setup-progress", json::dump(json::write(progress)));
  };
  return setup;
}

void bind_coach_model_rows(dd::Rows& rows, const CoachModelRowServices& services) {
  rows.bind("cmd_setup_coach_model",
            dd::command([services]() -> std::expected<nlohmann::json, desktop_main::commands::CoachSetupError> {
              const auto setup = coach_setup_services(services);
              dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
              try {
                if (pool == nullptr) return desktop_main::commands::setup_coach_model(setup);
                return pool->blocking([setup] { return desktop_main::commands::setup_coach_model(setup); }).get();
              } catch (const std::exception& e) {
                spdlog::error("desktop Coach setup ended abnormally: {}", e.what());
                return std::unexpected(desktop_main::commands::CoachSetupError::StepFailed{
                    "Coach setup stopped unexpectedly. Try again."});
              }
            }));
}

}  // namespace orvane::desktop_coach
