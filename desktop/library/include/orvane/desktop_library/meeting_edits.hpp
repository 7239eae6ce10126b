// The meeting view's changes to a note without opening the file: one generated section
// replaced by the user's text (refused when the section no longer reads as it did when
// the editor opened), and a dated post-meeting line added to the Notes section. Each
// resolves the note inside the library, holds the change slot until its file work on
// the blocking pool has ended, and fails with a plain message.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_library/library_error.hpp"
#include "orvane/desktop_state/library_paths.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_library::commands {

struct MeetingEditServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // The runtime whose blocking pool does the file work; unset or null, it runs here.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// Points the file work reaches, for tests: "section.write", "annotation.write".
struct MeetingEditSeam {};

// `cmd_update_meeting_section`: null, or the check's, the slot's or the edit's message;
// "edit task failed: {}" when the work cannot be joined.
std::expected<void, LibraryError> update_meeting_section(
    const std::shared_ptr<desktop_state::commands::ResummarizeSlot>& slot, const MeetingEditServices& services,
    std::string_view path, std::string_view heading, std::string_view expected, std::string_view content);

// `cmd_annotate_meeting`: "Write something to add." for blank text before anything is
// read; "note task failed: {}" when the work cannot be joined.
std::expected<void, LibraryError> annotate_meeting(
    const std::shared_ptr<desktop_state::commands::ResummarizeSlot>& slot, const MeetingEditServices& services,
    std::string_view path, std::string_view text);

}  // namespace orvane::desktop_library::commands
