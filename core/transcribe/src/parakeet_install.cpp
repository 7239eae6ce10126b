#include "orvane/transcribe/parakeet_install.hpp"

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/util/files.hpp"

namespace orvane::transcribe::parakeet {

namespace fs = std::filesystem;

const json::Record<ParakeetInstallFile>& ParakeetInstallFile::json_record() {
  static const json::Record<ParakeetInstallFile> r{"ParakeetInstallFile",
                                                   {
                                                       json::required("filename", &ParakeetInstallFile::filename),
                                                       json::required("size_bytes", &ParakeetInstallFile::size_bytes),
                                                   }};
  return r;
}

const json::Record<ParakeetInstallMetadata>& ParakeetInstallMetadata::json_record() {
  using M = ParakeetInstallMetadata;
  static const json::Record<M> r{"ParakeetInstallMetadata",
                                 {
                                     json::required("schema_version", &M::schema_version),
                                     json::required("model_id", &M::model_id),
                                     json::required("source_repo", &M::source_repo),
                                     json::required("source_artifact", &M::source_artifact),
                                     json::required("model_file", &M::model_file),
                                     json::required("tokenizer_file", &M::tokenizer_file),
                                     json::required("installed_at", &M::installed_at),
                                 }};
  return r;
}

json::Read<ParakeetInstallMetadata> read_install_metadata(std::string_view text) {
  return json::read<ParakeetInstallMetadata>(text);
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<ParakeetInstallMetadata> load_install_metadata(const fs::path& model_folder) {
  auto text = base::util::read_file(model_folder / install_metadata_file);
  if (!text) return std::nullopt;
  auto metadata = read_install_metadata(*text);
  if (!metadata) return std::nullopt;
  // The names are joined to the model folder; one that climbs out of it or names a
  // path elsewhere would make the engine load a file it never installed.
  for (const auto* file : {&metadata->model_file, &metadata->tokenizer_file}) {
    if (!is_plain_file_name(file->filename)) {
      spdlog::warn("parakeet install metadata in {} names {:?}, not a plain file name; ignoring it",
                   model_folder.string(), file->filename);
      return std::nullopt;
    }
  }
  return std::move(*metadata);
}

std::optional<fs::path> install_file_path(const fs::path& model_folder, const ParakeetInstallFile& file) {
  if (!is_plain_file_name(file.filename)) return std::nullopt;
  return model_folder / file.filename;
}

}  // namespace orvane::transcribe::parakeet
