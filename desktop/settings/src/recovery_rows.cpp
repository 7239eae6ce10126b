// The Recovery Center's rows.
#include "orvane/desktop_settings/recovery_rows.hpp"

#include <expected>
#include <memory>
#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_settings/settings_rows.hpp"

namespace orvane::desktop_settings {

namespace dd = desktop_dispatch;
using State = std::shared_ptr<desktop_state::AppState>;

namespace {

std::expected<dd::Answer, std::string> inventory_answer(const desktop_recording::commands::RecoveryServices& services) {
  const config::Config config = services.settings->load();
  auto items = desktop_recording::commands::scan_recovery_items(config, services.probes);
  if (!items) return std::unexpected(items.error().text());
  // Declared order: a value tree would sort each item's keys.
  return dd::answer_record(json::write(*items));
}

std::expected<dd::Answer, std::string> recovery_items(desktop_main::commands::BoundedInventory& inventory,
                                                      const desktop_recording::commands::RecoveryServices& services) {
  auto listed = inventory.run([&] { return inventory_answer(services); });
  if (!listed) return std::unexpected(listed.error().text());
  return std::move(*listed);
}

// A retry's outcome, its failure written to the log first, so the page's "Pellum saved
// the details" is so.
template <class T>
std::expected<T, desktop_recording::commands::RecoveryError> logged(
    std::string_view command, std::expected<T, desktop_recording::commands::RecoveryError> done) {
  if (!done) base::logging::log_error("recovery", std::string(command), done.error().text());
  return done;
}

}  // namespace

void bind_recovery_rows(dd::Rows& rows, const RecoveryRowServices& services) {
  // One inventory at a time; it walks folders, so a task's worker hands it to the
  // blocking pool rather than wait on the disk itself.
  auto inventory = std::make_shared<desktop_main::commands::BoundedInventory>("Recovery inventory");
  rows.bind("cmd_recovery_items",
            dd::command([inventory, recovery = services.recovery, runtime = services.runtime] {
              dd::TaskRuntime* pool = runtime ? runtime() : nullptr;
              if (pool == nullptr) return recovery_items(*inventory, recovery);
              return pool->blocking([&] { return recovery_items(*inventory, recovery); }).get();
            }));
  rows.bind(
      "cmd_retry_recovery",
      dd::command(
          dd::state<desktop_state::AppState>(), dd::key<std::string>("path"), dd::key<std::string>("contentType"),
          [recovery = services.recovery](const State& state, const std::string& path, const std::string& content_type) {
            return logged("cmd_retry_recovery",
                                desktop_recording::commands::retry_recovery(*state, recovery, path, content_type));
          }));
  rows.bind("cmd_retry_all_recovery",
            dd::command(dd::state<desktop_state::AppState>(), [recovery = services.recovery](const State& state) {
              return logged("cmd_retry_all_recovery", desktop_recording::commands::retry_all_recovery(*state, recovery));
            }));
  rows.bind("cmd_retry_processing_job",
            dd::command(dd::state<desktop_state::AppState>(), dd::key<std::string>("jobId"),
                        [recovery = services.recovery](const State& state, const std::string& job_id) {
                          return logged("cmd_retry_processing_job",
                                              desktop_recording::commands::retry_processing_job(*state, recovery, job_id));
                        }));
  rows.bind("cmd_recover_abandoned_capture",
            dd::command(dd::state<desktop_state::AppState>(), [recovery = services.recovery](const State& state) {
              return logged("cmd_recover_abandoned_capture",
                                  desktop_recording::commands::recover_abandoned_capture(*state, recovery));
            }));
}

}  // namespace orvane::desktop_settings
