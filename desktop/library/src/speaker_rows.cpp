// The speaker models' download the settings page asks for: on the task runtime's pool
// for blocking work, its progress sent to every window as `speaker-model-download`.
#include <fmt/format.h>

#include <future>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_library/speaker_model_download.hpp"
#include "orvane/desktop_library/speaker_rows.hpp"
#include "orvane/desktop_state/voice_records.hpp"

namespace orvane::desktop_library::speaker_setup {

SpeakerDownloadServices speaker_download_services(const SpeakerRowServices& services) {
  SpeakerDownloadServices s;
  s.settings = services.settings;
  s.emit = [shell = services.shell](const desktop_main::commands::ModelDownloadProgress& progress) {
    if (auto* running = shell()) (void)running->emit("speaker-model-download", json::dump(json::write(progress)));
  };
  return s;
}

void bind_speaker_rows(desktop_dispatch::Rows& rows, const SpeakerRowServices& services) {
  rows.bind("cmd_download_speaker_models",
            desktop_dispatch::command(
                desktop_dispatch::optional_key<std::string>("model"),
                [downloads = speaker_download_services(services),
                 runtime = services.runtime](const std::optional<std::string>& model)
                    -> std::expected<speakers::speaker_setup::SpeakerSetupStatus, std::string> {
                  // A task's worker must not wait on the network.
                  desktop_dispatch::TaskRuntime* pool = runtime ? runtime() : nullptr;
                  auto download = [&downloads, model]()
                      -> std::expected<speakers::speaker_setup::SpeakerSetupStatus, std::string> {
                    auto done = download_speaker_models(downloads, model);
                    if (!done) return std::unexpected(done.error().text());
                    return std::move(*done);
                  };
                  if (pool == nullptr) return download();
                  try {
                    return pool->blocking(download).get();
                  } catch (const std::future_error& e) {
                    return std::unexpected(fmt::format("Speaker model download stopped unexpectedly: {}", e.what()));
                  }
                }));
}

}  // namespace orvane::desktop_library::speaker_setup
