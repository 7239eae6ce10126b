#pragma once

#include <memory>
#include <string>

struct whisper_context;

namespace orvane::dictation_session {

// One loaded model kept between sessions of this process, so a second dictation starts
// without reading the file again. Freed by `whisper_free` when the last holder lets go.
using SharedModel = std::shared_ptr<whisper_context>;

// Takes the cached model when its key (the configured model name) is exactly `key`;
// empty otherwise, the cache left as it was.
[[nodiscard]] SharedModel take_cached_model(const std::string& key);

// Keeps `model` for the next session, replacing (and releasing) any other.
void return_model_to_cache(const std::string& key, SharedModel model);

}  // namespace orvane::dictation_session
