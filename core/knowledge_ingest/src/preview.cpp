#include "orvane/knowledge_ingest/preview.hpp"

#include <algorithm>

#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"

namespace orvane::knowledge_ingest {

namespace fs = std::filesystem;

std::expected<std::vector<knowledge::PersonFacts>, knowledge::KnowledgeError> preview_ingest_file(
    const fs::path& note, const config::Config& config, const FactExtractor& extract) {
  auto source = read_eligible_source(note, config);
  if (!source) return std::unexpected(std::move(source.error()));
  const fs::path label(base::text::to_valid_utf8(source->path.native()));
  return extract(source->frontmatter, label);
}

namespace {

// `path` is `folder` or lies below it, by whole components.
bool lies_under(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (const fs::path& component : folder) {
    if (p == path.end() || *p != component) return false;
    ++p;
  }
  return true;
}

}  // namespace

void exclude_memos(std::vector<fs::path>& candidates, const config::Config& config) {
  const fs::path memos = config.output_dir / "memos";
  std::erase_if(candidates, [&](const fs::path& candidate) { return lies_under(candidate, memos); });
}

}  // namespace orvane::knowledge_ingest
