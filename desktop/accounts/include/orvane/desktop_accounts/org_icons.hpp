// Organisation logos for the pages: an e-mail domain's icon, found on the organisation's
// own web site, kept in the `org-icons` cache of the data directory and handed over as
// a data URL; and the switch (`[calendar] organization_logos`, off by default) and the
// cache behind it. Every fetch goes only to public addresses of the organisation's own
// names, each checked before it is connected to and pinned for the request.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_accounts/accounts_error.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::json {
template <class R>
struct Record;
}

namespace orvane::desktop_accounts::org_icons {

// An address a host name resolved to, in network byte order.
struct IpAddress {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};  // IPv4 in the first four

  std::string text() const;
  static std::optional<IpAddress> parse(std::string_view text);
};

// Whether an address is on the public Internet: not this machine, the local network or
// a special range (loopback, 0/8, private, link-local, unique-local, multicast, and the
// IPv4-mapped forms of these).
bool public_address(const IpAddress& address);

// The addresses getaddrinfo gives for a name within 5 s; none when it cannot be
// resolved in that time.
std::vector<IpAddress> system_resolve(const std::string& host);

// How the lookup reaches the network; the defaults are the program's. Tests hand in
// their own resolver, address rule, certificate and port for a loopback server.
struct Network {
  std::function<std::vector<IpAddress>(const std::string& host)> resolve = system_resolve;
  std::function<bool(const IpAddress&)> allowed = public_address;
  std::optional<std::filesystem::path> ca_file;  // trusted instead of the system's
  std::uint16_t port = 443;                      // connected to for every https address
};

// The answer of the state commands: `enabled`, then `cached`.
struct OrgLogosState {
  bool enabled = false;
  std::uint64_t cached = 0;

  bool operator==(const OrgLogosState&) const = default;
  static const json::Record<OrgLogosState>& json_record();
};

// Where the commands keep what they read and write.
struct Places {
  std::shared_ptr<const desktop_state::Settings> settings;  // the settings file
  std::filesystem::path cache_dir;                          // `org-icons` in the data directory
};
// The running program's: its settings and the data directory's cache.
Places default_places(std::shared_ptr<const desktop_state::Settings> settings);

// A trimmed, lowercased domain without trailing dots, or none for a name that is not an
// organisation's (a single label, an address, a special-use or a personal-mail domain).
std::optional<std::string> organization_domain(std::string_view domain);

// The blocking lookup of a normalised domain: the cached icon, or one fetched and
// cached; a data URL, or none when the site gives no icon.
std::optional<std::string> lookup_org_icon(std::string_view domain, const std::filesystem::path& cache_dir,
                                           const Network& network);

// ---- The commands ----

// None when the switch is off or the domain is refused, else `lookup_org_icon`.
std::optional<std::string> cmd_org_icon(std::string_view domain, const Places& places, const Network& network);
OrgLogosState cmd_org_logos_state(const Places& places);
// "Could not save this setting: {}"; a settings file that does not load is refused with
// its load problem and left as it is.
std::expected<OrgLogosState, accounts::AccountsError> cmd_set_org_logos(bool enabled, const Places& places);
// "Could not clear saved logos: {}"
std::expected<OrgLogosState, accounts::AccountsError> cmd_clear_org_logos(const Places& places);

}  // namespace orvane::desktop_accounts::org_icons
