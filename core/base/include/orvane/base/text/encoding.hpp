// Bytes as text: lowercase hexadecimal (digests, ids), base64url without padding
// (RFC 4648 section 5; PKCE values, tokens in URLs) and standard base64; and text from URLs: percent
// escapes and form values.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "orvane/base/text/base64_error.hpp"

namespace orvane::base::text {

// Two lowercase hexadecimal digits per byte.
std::string lower_hex(std::string_view bytes);

// The URL- and file-safe alphabet ("-" and "_"), never a trailing "=".
std::string base64url(std::string_view bytes);

// The standard alphabet ("+" and "/") with "=" padding (RFC 4648 section 4; data URLs).
std::string base64(std::string_view bytes);

// The bytes of a standard base64 text, read strictly: padded to a multiple of four, no
// white space, no bits past the last byte; a failure names the first fault.
std::expected<std::string, Base64Error> base64_decode(std::string_view text);

// "%" and two hexadecimal digits become their byte; any other "%" stays as it is, and
// so does "+". The bytes are as decoded: valid UTF-8 or not.
std::string percent_decode(std::string_view text);

// A query or form value: `percent_decode`, and "+" is a space.
std::string form_decode(std::string_view text);

// A query or form body's fields: pieces between "&", each split at its first "=", name
// and value form-decoded; a name given twice keeps its last value, an empty piece counts
// for nothing.
std::map<std::string, std::string> form_fields(std::string_view query);

}  // namespace orvane::base::text
