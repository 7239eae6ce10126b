// The steps that carry a finished note outside the meetings folder, as after-write
// hooks: its link on the day's journal page and its copy in the user's vault. Each does
// nothing while its setting is off.
#pragma once

#include <memory>

#include "orvane/note/after_write.hpp"

namespace orvane::notes {

// "daily-note backlink": the note's entry on the page of its date.
std::shared_ptr<const note::AfterWriteHook> daily_note_backlink_hook();
// "vault sync": the note's copy (a `VaultSynced` event when one was made); it reads
// the note's final text.
std::shared_ptr<const note::AfterWriteHook> vault_sync_hook();

}  // namespace orvane::notes
