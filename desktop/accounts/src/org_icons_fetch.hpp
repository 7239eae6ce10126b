// Fetching from an organisation's site: only https addresses of its own names, each
// hop resolved and checked before it is connected to, pinned to the checked addresses,
// redirects followed here (at most three) so each is checked in turn.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_accounts/org_icons.hpp"

namespace orvane::desktop_accounts::org_icons {

struct OrgSite {
  std::string domain;    // normalised
  std::string base_url;  // "https://{domain}/"
};

// None when the base URL does not parse.
std::optional<OrgSite> org_site(std::string_view domain);

// The site's own origin, or https without a port on the domain or one of its subdomains.
bool is_allowed_url(const OrgSite& site, std::string_view url);

struct Fetched {
  std::string media_type;  // lowercased, parameters dropped; empty when not plain ASCII
  std::string body;
  std::string final_url;
};

// A GET of at most four requests (three redirects), 5 s each, the body at most `cap`
// bytes (more is no result, never a cut); none for any refusal or failure.
std::optional<Fetched> fetch_limited(const OrgSite& site, std::string_view url, std::size_t cap,
                                     const Network& network);

}  // namespace orvane::desktop_accounts::org_icons
