// Why a command of the accounts area failed: the AI application connectors and their
// shared meetings, the organisation logos' switch and cache, and the browser a sign-in
// opens. Each text is the sentence the page shows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "orvane/agents/agents_error.hpp"
#include "orvane/agents/mcp_error.hpp"
#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/config/config.hpp"

namespace orvane::desktop_accounts::accounts {

struct AccountsError {
  struct NoHome {};
  struct ConnectorMissing {};  // no `pellum` beside the running program
  struct ConfirmFirst {};
  struct UnknownApp { std::string app; };
  struct Selection {
    agents::pellum_mcp::SelectionFailure failure;
    std::filesystem::path file;
  };
  struct SelectionNotWritten { agents::pellum_mcp::McpError error; };
  struct Settings { config::ConfigLoadError error; };  // the settings file does not load strictly
  struct AppConfig { agents::AgentsError error; };     // the application's own settings entry
  struct NotAMeeting {};
  // The meetings folder or a note could not be resolved; the system's reason.
  struct Unresolved { std::filesystem::path path; std::error_code code; };
  struct TooManyShared { std::size_t limit = 0; };
  // Two notes hold the id the meeting went out under and nothing tells which it is; the
  // sentence naming them.
  struct IdContested { std::string text; };
  struct LogoSettingUnreadable { config::ConfigLoadError error; };
  struct LogoSettingNotSaved { IoError error; };
  struct LogosNotCleared { std::error_code code; };
  // The browser was not opened; the opener's own sentence, which may hold the address.
  struct BrowserNotOpened { std::string reason; };
  struct Io { IoError error; };
  using Variant = std::variant<NoHome, ConnectorMissing, ConfirmFirst, UnknownApp, Selection, SelectionNotWritten,
                               Settings, AppConfig, NotAMeeting, Unresolved, TooManyShared, IdContested, LogoSettingUnreadable,
                               LogoSettingNotSaved, LogosNotCleared, BrowserNotOpened, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  AccountsError(A alt) : value(std::move(alt)) {}
  AccountsError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_accounts::accounts
