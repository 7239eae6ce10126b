// A guarded rewrite that waits out a briefly busy note lock. The note's mutation lock
// never waits, so a section edit saved at the wrong instant would otherwise fail a job
// after minutes of work: while the lock is busy and the note still holds the expected
// text, try again for a few seconds; only a note whose text changed is "changed".
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/note/busy_lock.hpp"

namespace orvane::pipeline {

using note::busy_lock_patience;

std::expected<note::markdown::WriteResult, MarkdownError> rewrite_note_waiting(
    const std::filesystem::path& path, const note::markdown::RenderInput& input, std::string_view expected,
    std::chrono::milliseconds patience = busy_lock_patience);

}  // namespace orvane::pipeline
