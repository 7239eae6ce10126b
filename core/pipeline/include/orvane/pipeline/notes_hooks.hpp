// The after-write hooks that carry a finished note outside the meetings folder: its
// backlink on the day's journal page and its copy in the user's vault. A failure is the
// hook's answer; the roads warn with it and go on.
#pragma once

#include "orvane/pipeline/services.hpp"

namespace orvane::pipeline {

// Named `hooks::daily_note_backlink`: the note's entry on the page of its date.
AfterWriteHook daily_note_backlink_hook();
// Named `hooks::vault_sync`: the note's copy when the vault copies; where it went.
AfterWriteHook vault_sync_hook();

}  // namespace orvane::pipeline
