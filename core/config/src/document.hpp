// Reading a configuration text through toml++, for the library's loads, saves and
// migrations.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "orvane/config/config.hpp"
#include "orvane/config/toml_schema.hpp"

namespace orvane::config {

// Reading a whole document: a complete record, or the first failing value.
std::expected<Config, schema::ReadError> read_document(const toml::table& root);

// The byte offset of a line and a column (from 1, in characters, as toml++ counts),
// or npos.
std::size_t offset_of(std::string_view text, std::size_t line, std::size_t column);

}  // namespace orvane::config
