// Reading a configuration text through toml++, for the library's loads, saves and
// migrations.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "orvane/config/config.hpp"
#include "toml_schema.hpp"

namespace orvane::config {

// Reading a whole document: a complete record, or the first failing value.
std::expected<Config, schema::ReadError> read_document(const toml::table& root);

// toml++'s tree of a text the TOML editor's parser accepts. A text it refuses (nested too
// deeply, or not TOML) fails at the position the parser gives, like any syntax error.
std::expected<toml::table, schema::ReadError> parse_toml(std::string_view text);

// The byte offset of a line and a column (from 1, in characters, as toml++ counts),
// or npos.
std::size_t offset_of(std::string_view text, std::size_t line, std::size_t column);

}  // namespace orvane::config
