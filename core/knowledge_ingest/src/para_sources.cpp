#include "para_sources.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "orvane/knowledge/provenance.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"
#include "orvane/knowledge_ingest/provenance_record.hpp"

namespace orvane::knowledge_ingest {

namespace fs = std::filesystem;

namespace {

// A token's path relative to the meetings folder, or none when it cannot be told back
// exactly: a bad escape, or the replacement character a lossy name was recorded with.
std::optional<fs::path> token_path(std::string_view key) {
  if (!key.starts_with("v2:") || key.size() == 3) return std::nullopt;
  std::string decoded;
  for (std::size_t i = 3; i < key.size(); ++i) {
    if (key[i] != '%') {
      decoded += key[i];
      continue;
    }
    if (i + 2 >= key.size()) return std::nullopt;
    const auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = digit(key[i + 1]);
    const int low = digit(key[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // A key never names a path outside the folder; such a key is only matched by the walk,
  // which finds nothing for it.
  if (decoded.starts_with('/') || decoded.find("\xEF\xBF\xBD") != std::string::npos ||
      decoded.find('\0') != std::string::npos)
    return std::nullopt;
  return fs::path(decoded + ".md");
}

// The note's revision when it reads as eligible and `key` is still its latest token.
void record_revision(EligibleSourceReader& reader, const fs::path& note,
                     const std::set<std::string>& keys, std::map<std::string, std::string>& revisions) {
  auto source = reader.read(note);
  if (!source) return;
  auto key = reader.latest_v2_provenance(*source);
  if (!key || !keys.contains(*key)) return;
  if (auto revision = knowledge::source_revision(source->content)) revisions[*key] = std::move(*revision);
}

}  // namespace

std::map<std::string, std::string> remembered_source_revisions(const config::Config& config,
                                                               const std::set<std::string>& keys) {
  std::map<std::string, std::string> revisions;
  EligibleSourceReader reader(config);
  bool walk = false;
  for (const auto& key : keys) {
    auto relative = token_path(key);
    if (!relative) {
      walk = true;
      continue;
    }
    const fs::path note = config.output_dir / *relative;
    if (!reader.is_live(note)) continue;
    record_revision(reader, note, {key}, revisions);
  }
  if (!walk) return revisions;
  // Only the keys their paths could not give are looked for in the walk.
  std::set<std::string> rest;
  for (const auto& key : keys)
    if (!token_path(key)) rest.insert(key);
  for (auto& [key, revision] : walked_source_revisions(config, rest)) revisions[key] = std::move(revision);
  return revisions;
}

std::map<std::string, std::string> walked_source_revisions(const config::Config& config,
                                                           const std::set<std::string>& keys) {
  std::map<std::string, std::string> revisions;
  EligibleSourceReader reader(config);
  std::error_code ec;
  // Links below the folder are not followed; the folder itself may be one.
  fs::recursive_directory_iterator walk(config.output_dir / "", fs::directory_options::skip_permission_denied, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    std::error_code status_error;
    const auto status = walk->symlink_status(status_error);
    if (status_error || !fs::is_regular_file(status) || !is_markdown_name(walk->path())) continue;
    if (!reader.is_live(walk->path())) continue;
    record_revision(reader, walk->path(), keys, revisions);
  }
  return revisions;
}

}  // namespace orvane::knowledge_ingest
