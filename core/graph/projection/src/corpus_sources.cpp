// Which notes of the corpus a projection may read, the walk that finds them, and the
// corpus revision: a digest over the eligible notes' paths and contents, sorted, so it
// does not depend on the order the folder lists them in.
#include "corpus_sources.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "corpus_walk.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/graph/projection_frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "revision_digest.hpp"

namespace orvane::graph {

namespace fs = std::filesystem;
using note::markdown::ActiveCorpusBudget;
using note::markdown::StableActiveMarkdown;

namespace {

constexpr const char* corpus_refusal = "graph corpus resource budget or deadline exceeded";

// "md" exactly, after the last "."; a name whose only "." leads has no extension.
bool md_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "md";
}

std::expected<void, GraphError> admit(const ActiveCorpusBudget& pass, std::uint64_t files, std::uint64_t dirs,
                                      std::uint64_t bytes) {
  if (!pass.admit(files, dirs, bytes)) return std::unexpected(graph_refusal(corpus_refusal));
  return {};
}

}  // namespace

std::optional<StableActiveMarkdown> read_corpus_source(const fs::path& entry, const fs::path& corpus_root,
                                                       const ActiveCorpusBudget& pass) {
  auto note = note::markdown::read_bounded_candidate(entry, corpus_root, pass);
  if (!note) return std::nullopt;
  const auto split = note::markdown::split_frontmatter(note->text);
  if (split.frontmatter.empty()) return std::nullopt;
  auto frontmatter = parse_frontmatter(split.frontmatter);
  if (!frontmatter || frontmatter->sensitivity == note::markdown::Sensitivity::Restricted) return std::nullopt;
  return note;
}

namespace detail {

std::expected<void, GraphError> visit_corpus(
    const fs::path& corpus_root, const ActiveCorpusBudget& pass, ProjectionBudget& budget,
    const ProjectionDeadline& deadline, bool capture,
    const std::function<std::expected<void, GraphError>(StableActiveMarkdown&)>& keep) {
  auto visit = [&](const WalkEntry& entry) -> std::expected<WalkStep, GraphError> {
    if (auto ok = check_deadline(deadline); !ok) return std::unexpected(ok.error());
    if (auto ok = charge_items(budget, 1, deadline); !ok) return std::unexpected(ok.error());
    if (auto ok = charge_retained_path(budget, entry.path.native().size(), deadline); !ok)
      return std::unexpected(ok.error());
    const bool dir = S_ISDIR(entry.status.st_mode);
    if (auto ok = admit(pass, dir ? 0 : 1, dir ? 1 : 0, 0); !ok) return std::unexpected(ok.error());
    if (!S_ISREG(entry.status.st_mode) || !md_extension(entry.path.filename().native())) return WalkStep::Enter;
    auto note = read_corpus_source(entry.path, corpus_root, pass);
    if (auto ok = check_deadline(deadline); !ok) return std::unexpected(ok.error());
    if (!note) {
      if (capture) spdlog::debug("skipping policy-ineligible meeting during graph rebuild");
      return WalkStep::Enter;
    }
    if (auto ok = admit(pass, 0, 0, note->text.size()); !ok) return std::unexpected(ok.error());
    if (auto kept = keep(*note); !kept) return std::unexpected(kept.error());
    return WalkStep::Enter;
  };
  return walk_corpus<GraphError>(corpus_root, visit,
                                 [] { return graph_refusal("graph corpus traversal could not be verified"); });
}

}  // namespace detail

std::expected<std::string, GraphError> corpus_revision_digest(std::vector<CorpusRevisionRecord> records) {
  // path::compare goes component by component, each by its bytes.
  std::ranges::sort(records, [](const CorpusRevisionRecord& a, const CorpusRevisionRecord& b) {
    return a.path.compare(b.path) < 0;
  });
  detail::RevisionDigest digest("orvane.graph.corpus-revision.v1");
  for (const CorpusRevisionRecord& record : records) {
    if (!base::text::valid_utf8(record.path.native()))
      return std::unexpected(graph_refusal("policy graph sources reject non-UTF-8 paths"));
    digest.field(record.path.native());
    digest.bytes({reinterpret_cast<const char*>(record.content_sha256.data()), record.content_sha256.size()});
  }
  return digest.hex();
}

std::expected<std::string, GraphError> traverse_corpus_revision(const fs::path& corpus_root,
                                                                const ActiveCorpusBudget& pass,
                                                                ProjectionBudget& budget,
                                                                const ProjectionDeadline& deadline) {
  std::vector<CorpusRevisionRecord> records;
  RevisionPathBudget paths;
  auto visited = detail::visit_corpus(corpus_root, pass, budget, deadline, false,
                                      [&](StableActiveMarkdown& note) -> std::expected<void, GraphError> {
                                        if (auto ok = charge_revision_path(paths, note.path.native().size()); !ok)
                                          return ok;
                                        records.push_back({std::move(note.path), note.sha256});
                                        return {};
                                      });
  if (!visited) return std::unexpected(visited.error());
  if (auto ok = check_deadline(deadline); !ok) return std::unexpected(ok.error());
  return corpus_revision_digest(std::move(records));
}

}  // namespace orvane::graph
