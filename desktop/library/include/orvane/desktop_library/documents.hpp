// The documents the assistant's pane offers (recently opened files, the workspace's
// text files, artifacts, prep notes) and the new files it makes in the artifacts
// folder: working copies of any text file, and artifacts from meeting templates. A new
// file never replaces one that exists, even one that appeared a moment ago.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/desktop_library/artifact_error.hpp"
#include "orvane/desktop_state/response_records.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_library::commands {

namespace fs = std::filesystem;

// {path, title, templateKind, content}
struct ArtifactFile {
  std::string path;
  std::string title;
  std::string template_kind;
  std::string content;

  static const json::Record<ArtifactFile>& json_record();
  bool operator==(const ArtifactFile&) const = default;
};

inline constexpr std::size_t max_documents = 200;

// "before create": a free name found, the file not made yet.
struct DocumentsSeamTag;
using documents_seam = base::util::Seam<DocumentsSeamTag>;

fs::path preps_dir();  // data directory / "preps"

// ASCII letters and digits kept (letters lower-cased), every other run one "-", none at
// either end; may be empty.
std::string slugify(std::string_view text);
// Today's local date, "%Y-%m-%d".
std::string local_date_today();

// The workspace, made or repaired, and its "artifacts" folder (0700):
// "Failed to create artifact directory {}: {}" or the workspace's message.
std::expected<fs::path, ArtifactError> artifacts_dir(const config::Config& config);
// `base.ext`, else `base-2.ext`, `base-3.ext`, …: the first name nothing holds now.
fs::path unique_sibling_path(const fs::path& folder, std::string_view base, std::string_view extension);
// Writes `text` as a new file under the first free such name, created exclusively (a
// name taken between the search and the write moves on to the next counter), a note
// under its mutation lock. Answers the path written.
std::expected<fs::path, ArtifactError> write_new_text_file(const fs::path& folder, std::string_view base,
                                                           std::string_view extension, std::string_view text);

// The pane's list, newest first, at most `limit` (and never more than 200) entries; the
// recently opened ones are the recent documents listing's.
std::vector<desktop_state::commands::DocumentEntry> list_documents(std::optional<std::uint64_t> limit,
                                                                   const config::Config& config,
                                                                   const fs::path& recent_file);
// An editable copy of any accepted text file, "{date}-working-copy-{slug}" in the
// artifacts folder.
std::expected<ArtifactFile, ArtifactError> promote_text_file_to_artifact(std::string_view path,
                                                                        const config::Config& config,
                                                                        std::string_view today);

}  // namespace orvane::desktop_library::commands
