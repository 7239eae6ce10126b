// The texts of the accounts area's errors.
#include "orvane/desktop_accounts/accounts_error.hpp"

#include <fmt/format.h>

#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/desktop_accounts/connector_rows.hpp"

namespace orvane::desktop_accounts::accounts {

std::string AccountsError::text() const {
  struct Visitor {
    std::string operator()(const NoHome&) const { return std::string(connector::no_home); }
    std::string operator()(const ConnectorMissing&) const { return std::string(connector::connector_missing); }
    std::string operator()(const ConfirmFirst&) const { return std::string(connector::confirm_first); }
    std::string operator()(const UnknownApp& e) const { return fmt::format("Unknown AI app \u201c{}\u201d", e.app); }
    std::string operator()(const Selection& e) const {
      return agents::pellum_mcp::message(e.failure, e.file.native());
    }
    std::string operator()(const SelectionNotWritten& e) const { return e.error.text(); }
    std::string operator()(const Settings& e) const { return e.error.message(); }
    std::string operator()(const AppConfig& e) const { return e.error.text(); }
    std::string operator()(const NotAMeeting&) const { return std::string(connector::not_a_meeting); }
    std::string operator()(const Unresolved& e) const { return e.code.message(); }
    std::string operator()(const TooManyShared& e) const {
      return fmt::format("At most {} meetings can be shared with AI apps", e.limit);
    }
    std::string operator()(const IdContested& e) const { return "This meeting is not shared: " + e.text; }
    std::string operator()(const LogoSettingUnreadable& e) const {
      return "Could not save this setting: " + e.error.message();
    }
    std::string operator()(const LogoSettingNotSaved& e) const {
      return "Could not save this setting: " + e.error.text();
    }
    std::string operator()(const LogosNotCleared& e) const {
      return "Could not clear saved logos: " + e.code.message();
    }
    std::string operator()(const BrowserNotOpened& e) const { return e.reason; }
    std::string operator()(const Io& e) const { return e.error.text(); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace orvane::desktop_accounts::accounts
