// SHA-256 as 64 lowercase hexadecimal digits, the form of every import digest and token.
#pragma once

#include <string>
#include <string_view>

namespace orvane::agents_import {

std::string sha256_hex(std::string_view bytes);

}  // namespace orvane::agents_import
