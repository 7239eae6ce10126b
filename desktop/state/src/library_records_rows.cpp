// The storage figures' row: the settings' folders walked on the blocking pool.
#include "orvane/base/paths.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_state/library_records.hpp"

namespace orvane::desktop_state {

namespace dd = desktop_dispatch;

namespace {

nlohmann::json storage_figures(const desktop_state::Settings& settings) {
  const config::Config config = settings.load();
  return nlohmann::json(
      commands::storage_stats({config.output_dir, config.transcription.model_path, base::data_dir() / "screens"}));
}

}  // namespace

void bind_library_record_rows(dd::Rows& rows, const LibraryRecordRowServices& services) {
  rows.bind("cmd_get_storage_stats", dd::command([settings = services.settings, runtime = services.runtime] {
              // A task's worker must not wait on the disk: the walk goes to the blocking pool.
              dd::TaskRuntime* pool = runtime ? runtime() : nullptr;
              try {
                if (pool == nullptr) return storage_figures(*settings);
                return pool->blocking([settings] { return storage_figures(*settings); }).get();
              } catch (...) {
                return nlohmann::json::object();  // the page shows no figures rather than an error
              }
            }));
}

}  // namespace orvane::desktop_state
