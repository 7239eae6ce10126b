// Bytes as text: lowercase hexadecimal (digests, ids) and base64url without padding
// (RFC 4648 section 5; PKCE values, tokens in URLs).
#pragma once

#include <string>
#include <string_view>

namespace orvane::base::text {

// Two lowercase hexadecimal digits per byte.
std::string lower_hex(std::string_view bytes);

// The URL- and file-safe alphabet ("-" and "_"), never a trailing "=".
std::string base64url(std::string_view bytes);

}  // namespace orvane::base::text
