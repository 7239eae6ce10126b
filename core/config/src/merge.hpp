// Merging a changed record into the user's own configuration text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "orvane/config/toml_edit.hpp"

namespace orvane::config {

// Changes `file` in place so it says what `updated` says wherever `updated` differs
// from `old`: keys `old` has and `updated` lacks are removed, keys the file lacks are
// added in canonical form when their value changed (an unchanged default is never
// written), changed values are replaced keeping their decoration, and everything else
// (unknown keys, comments, unchanged values in the user's own form) is left alone. Tables of any form are merged key by key; arrays of tables whole.
void merge_into_document(toml_edit::Table& file, const toml_edit::Table& old, const toml_edit::Table& updated);

// The merge over three texts; fails when one of them is not a TOML document.
std::expected<std::string, toml_edit::ParseError> merge_texts(std::string_view file_text, std::string_view old_text,
                                                              std::string_view new_text);

}  // namespace orvane::config
