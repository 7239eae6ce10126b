// The after-write hook that cleans a context session's screenshots and their
// references once its meeting is summarized, unless the settings keep them.
#pragma once

#include <memory>

#include "orvane/note/after_write.hpp"

namespace orvane::graph::context_store {

// "screen-context cleanup"; a note without a session or a summary cleans nothing.
std::shared_ptr<const note::AfterWriteHook> screen_context_cleanup_hook();

}  // namespace orvane::graph::context_store
