#pragma once

#include <memory>
#include <string>

struct whisper_context;

namespace orvane::dictation_session {

// One loaded model kept between sessions of this process, so a second dictation starts
// without reading the file again. Freed by `whisper_free` when the last holder lets go.
using SharedModel = std::shared_ptr<whisper_context>;

// Takes the cached model if it was loaded from `path`; empty otherwise (a model of another
// path is dropped: only one is kept).
[[nodiscard]] SharedModel take_cached_model(const std::string& path);

// Keeps `model` (loaded from `path`) for the next session, replacing any other.
void return_model_to_cache(const std::string& path, SharedModel model);

}  // namespace orvane::dictation_session
