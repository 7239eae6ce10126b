// The host of a webhook address: the most of it a message may show, since the rest
// (path, query, credentials) often is the key that lets anyone post to the endpoint.
#pragma once

#include <string>
#include <string_view>

namespace orvane::events_automations {

// Lower-cased, without scheme, credentials, port, path, query or fragment; empty when
// the address has none.
std::string webhook_host(std::string_view url);

}  // namespace orvane::events_automations
