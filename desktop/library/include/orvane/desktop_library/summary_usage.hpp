// The settings page's summary usage report: the ledger's report as the desktop replies
// with it (JSON text in the report's key order), one text for every way the ledger
// cannot be read or summed, and the row that answers it.
#pragma once

#include <filesystem>
#include <string_view>

#include "orvane/desktop_dispatch/request.hpp"
#include "orvane/desktop_dispatch/rows.hpp"

namespace orvane::desktop_library::summary_providers {

// The page shows this alone: the ledger's own reason says nothing a user can act on.
inline constexpr std::string_view usage_unreadable = "Could not read local summary usage history.";

// The report of the ledger at `ledger`, or `usage_unreadable`.
desktop_dispatch::Answer summary_usage_reply(const std::filesystem::path& ledger);

// cmd_summary_usage: no arguments; the report of the ledger beside the settings file.
void bind_summary_usage_row(desktop_dispatch::Rows& rows);

}  // namespace orvane::desktop_library::summary_providers
