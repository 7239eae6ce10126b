// The rows of the library's digests and figures beside the storage figures: the weekly
// summary and the proactive context bundle, built on the task runtime's blocking pool,
// and the enrolled voices read from the voice store.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_library/weekly_summary.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/speakers/voice_store.hpp"

namespace orvane::desktop_library {

namespace commands {
// The voice store's profiles, newest update first, each in the command line's form;
// the store is made (and its folder) when it is missing. Fails with the store's error.
std::expected<json::Json, speakers::voice::VoiceError> voice_profiles_answer(const std::filesystem::path& store);
}  // namespace commands

struct LibraryDigestRowServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // The runtime whose blocking pool builds the digests (without one, the task's own
  // worker builds them).
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
  // Who the user is losing touch with; the people graph when unset.
  commands::LosingTouchSource losing_touch;
};

// cmd_weekly_summary, cmd_proactive_context_bundle, cmd_list_voices.
void bind_library_digest_rows(desktop_dispatch::Rows& rows, const LibraryDigestRowServices& services);

}  // namespace orvane::desktop_library
