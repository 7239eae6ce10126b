// The temporary file of files.hpp with a suffix after its random part, for the durable
// writer, whose staging files name the file they will replace.
#pragma once

#include <string_view>

#include "orvane/base/util/files.hpp"

namespace orvane::base::util {

std::expected<CreatedTemp, IoError> create_temp_file(const std::filesystem::path& dir, int access,
                                                     const std::function<bool(std::span<std::byte>)>& random,
                                                     std::string_view suffix);

}  // namespace orvane::base::util
