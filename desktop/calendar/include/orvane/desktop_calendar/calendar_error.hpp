// Why a calendar command or read failed: one of the area's fixed sentences (the Google
// connection's, its keyring's and tokens', the sources' settings, the saved-note
// lookup's), a Google Calendar answer, the browser not opened, the popover's choice not
// saved, the meetings folder not searched, the AI apps' selection not written. Each text
// is the sentence the page or the tray shows; the calendar's UserError is built from it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "orvane/agents/mcp_error.hpp"
#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_api.hpp"
#include "orvane/note/saved_lookup.hpp"

namespace orvane::desktop_calendar::google_calendar {

struct CalendarError {
  // One of the area's sentences, an inline constant of its headers (never built at run
  // time: the view outlives every error).
  struct Fixed { std::string_view sentence; };
  struct Api { GoogleApiError error; };
  // The opener's words without the address, which holds the connection's state.
  struct BrowserNotOpened { std::string reason; };
  struct PreferencesUnreadable { config::ConfigLoadError error; };  // a strict load refused
  struct PreferencesNotSaved { IoError error; };
  struct NotesUnsearched { note::markdown::SavedLookupError error; };
  struct SelectionNotWritten { agents::pellum_mcp::McpError error; };
  using Variant = std::variant<Fixed, Api, BrowserNotOpened, PreferencesUnreadable, PreferencesNotSaved,
                               NotesUnsearched, SelectionNotWritten>;

  template <orvane::detail::AlternativeOf<Variant> A>
  CalendarError(A alt) : value(std::move(alt)) {}
  CalendarError(GoogleApiError error) : value(Api{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_calendar::google_calendar
