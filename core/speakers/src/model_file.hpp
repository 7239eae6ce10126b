// A diarization model file opened and checked (no link followed, a regular file of one
// link and a plausible size), held open so that what is loaded is the file checked.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "orvane/base/util/files.hpp"

namespace orvane::speakers::diarize {

struct CheckedModel {
  base::util::UniqueFd fd;
  std::uint64_t size = 0;
};

std::expected<CheckedModel, std::string> open_model_file(const std::filesystem::path& path);

}  // namespace orvane::speakers::diarize
