// The provenance record an installed Parakeet model keeps beside its files
// (`<model dir>/parakeet/<model>/metadata.json`): where the model came from and which
// files in the folder are its model and tokenizer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"

namespace orvane::transcribe::parakeet {

struct ParakeetInstallFile {
  std::string filename;
  std::uint64_t size_bytes = 0;

  static const json::Record<ParakeetInstallFile>& json_record();
  bool operator==(const ParakeetInstallFile&) const = default;
};

// `installed_at` is kept as the text it was written as.
struct ParakeetInstallMetadata {
  std::uint32_t schema_version = 0;
  std::string model_id;
  std::string source_repo;
  std::string source_artifact;
  ParakeetInstallFile model_file;
  ParakeetInstallFile tokenizer_file;
  std::string installed_at;

  static const json::Record<ParakeetInstallMetadata>& json_record();
  bool operator==(const ParakeetInstallMetadata&) const = default;
};

inline constexpr std::string_view install_metadata_file = "metadata.json";

// The whole text of `metadata.json`; checks the format only.
json::Read<ParakeetInstallMetadata> read_install_metadata(std::string_view text);

// A name that stays inside the folder it is joined to: one path component, not "."
// or "..", without '/' or NUL.
bool is_plain_file_name(std::string_view name);

// The metadata in `model_folder`, or none when the file is missing, unreadable, does
// not read, or names a model or tokenizer file that is not a plain file name.
std::optional<ParakeetInstallMetadata> load_install_metadata(const std::filesystem::path& model_folder);

// `model_folder/<filename>`; none for a name that is not a plain file name.
std::optional<std::filesystem::path> install_file_path(const std::filesystem::path& model_folder,
                                                       const ParakeetInstallFile& file);

}  // namespace orvane::transcribe::parakeet
