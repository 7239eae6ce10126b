// One meeting in full for the meeting view (`cmd_get_meeting_detail`): the note checked
// to lie in the meetings folder, read, and joined with the people and topics it shares
// with other meetings.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "orvane/base/error.hpp"
#include "orvane/desktop_library/library_error.hpp"
#include "orvane/desktop_state/library_records.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_library::commands {

// The detail, or the failing step's text.
std::expected<desktop_state::library_records::MeetingDetail, LibraryError> meeting_detail(
    const std::filesystem::path& path, const config::Config& config);
// The settings read strictly, then the detail; failures as the page's
// error records.
std::expected<desktop_state::library_records::MeetingDetail, UserError> meeting_detail_worker(
    const std::filesystem::path& path, const desktop_state::Settings& settings);

}  // namespace orvane::desktop_library::commands
