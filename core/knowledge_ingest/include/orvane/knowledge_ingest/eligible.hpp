// Which notes knowledge may be drawn from: Markdown notes in the live part of the
// meetings folder, reached without links below it, whose front matter parses and does
// not mark them restricted. A note is read as one exact snapshot, named in messages only
// by its source label, and recorded under its corpus-relative provenance token.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge_ingest {

struct EligibleSource {
  note::markdown::Frontmatter frontmatter;
  std::filesystem::path path;  // canonical, as the bounded reader resolved it
  std::string content;         // exactly what was read
};

// Equal paths (component by component) and byte-identical contents.
bool same_snapshot(const EligibleSource& a, const EligibleSource& b);

// The snapshot, or "policy-ineligible meeting (<label>): <why>" with why one of "not
// Markdown", "changed during read", "inactive or unsafe path", "missing frontmatter",
// "invalid frontmatter", "restricted" (or the system's error resolving the meetings folder).
std::expected<EligibleSource, knowledge::KnowledgeError> read_eligible_source(const std::filesystem::path& note,
                                                                              const config::Config& config);

// read_eligible_source and is_live_corpus_path for a walk over many notes: the meetings
// folder is resolved and its directory chain bound once, and each read opens the note
// from the held handles with every check of the single read. The answers are the single
// functions', as long as the folder itself is not moved during the walk. One thread at a
// time.
class EligibleSourceReader {
 public:
  explicit EligibleSourceReader(const config::Config& config);
  std::expected<EligibleSource, knowledge::KnowledgeError> read(const std::filesystem::path& note);
  bool is_live(const std::filesystem::path& path) const;
  // latest_v2_provenance of `note` with the meetings folder's candidates resolved once.
  std::optional<std::string> latest_v2_provenance(const std::filesystem::path& note) const;
  // The same for a snapshot this reader took, whose path is already canonical.
  std::optional<std::string> latest_v2_provenance(const EligibleSource& source) const;

 private:
  std::filesystem::path root_;                // absolute, as configured
  std::vector<std::filesystem::path> roots_;  // its candidates
  std::optional<knowledge::KnowledgeError> unresolved_;
  std::optional<storage::policy_fs::BoundUtf8Reader> reader_;
};

// A name with a '.' that is not its first character and exactly "md" after the last.
bool is_markdown_name(const std::filesystem::path& path);

// The path names a Markdown note below the meetings folder through existing, active
// names none of which is a link (the note itself may be missing). The folder itself may
// be a link.
bool is_live_corpus_path(const std::filesystem::path& path, const config::Config& config);

// "restricted", "unsafe-path", "invalid-frontmatter", "unstable-source" or
// "unreadable-or-invalid", from an eligibility failure's text.
std::string_view ineligibility_reason(std::string_view error_text);

// The path and its system twins. Linux has no /private links: the path alone.
std::vector<std::filesystem::path> system_path_aliases(const std::filesystem::path& path);

// The note's stem, then each "v2:" token (its percent-encoded path relative to the
// meetings folder, without extension) not yet listed. Looks at nothing below the folder.
std::vector<std::string> source_provenance_tokens(const std::filesystem::path& note,
                                                  const std::filesystem::path& meetings);

}  // namespace orvane::knowledge_ingest
