// Which notes of the corpus a projection may read, the walk that finds them, and the
// corpus revision: a digest over the eligible notes' paths and contents, sorted, so it
// does not depend on the order the folder lists them in.
#include "corpus_sources.hpp"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "corpus_walk.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/graph_projection/projection_frontmatter.hpp"
#include "orvane/graph_projection/rebuild.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/note/layout.hpp"
#include "revision_digest.hpp"

namespace orvane::graph_projection {

namespace fs = std::filesystem;
using note::markdown::ActiveCorpusBudget;
using note::markdown::StableActiveMarkdown;

namespace {

constexpr const char* sources_refusal = "graph corpus resource budget or deadline exceeded";

// "md" exactly, after the last "."; a name whose only "." leads has no extension.
bool md_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "md";
}

std::expected<void, GraphError> admit(const ActiveCorpusBudget& pass, std::uint64_t files, std::uint64_t dirs,
                                      std::uint64_t bytes) {
  if (!pass.admit(files, dirs, bytes)) return std::unexpected(graph_refusal(sources_refusal));
  return {};
}

}  // namespace

std::optional<StableActiveMarkdown> read_corpus_source(const fs::path& entry, const fs::path& corpus_root,
                                                       const ActiveCorpusBudget& pass) {
  auto source = detail::read_eligible_source(entry, corpus_root, pass);
  if (!source) return std::nullopt;
  return std::move(source->note);
}

namespace detail {

namespace {

// An absolute path with single separators and none at its end: its components compare
// as its bytes do with "/" below every other byte.
bool plain_absolute(std::string_view path) {
  return path.starts_with('/') && (path.size() == 1 || !path.ends_with('/')) &&
         path.find("//") == std::string_view::npos;
}

}  // namespace

bool path_before(const CorpusRevisionRecord& a, const CorpusRevisionRecord& b) {
  const std::string_view x = a.path, y = b.path;
  if (!plain_absolute(x) || !plain_absolute(y)) return fs::path(x).compare(fs::path(y)) < 0;
  const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return std::ranges::lexicographical_compare(x, y, {}, rank, rank);
}

std::optional<EligibleSource> read_eligible_source(const fs::path& entry, const fs::path& corpus_root,
                                                   const ActiveCorpusBudget& pass,
                                                   std::span<const CorpusRevisionRecord> known, bool name_left_out) {
  auto note = note::markdown::read_bounded_candidate(entry, corpus_root, pass);
  if (!note) {
    // Bytes of another encoding, an entry that is no file: the pass that builds the
    // graph names the entry of the library it leaves out, as it names a note without
    // front matter that reads.
    if (name_left_out)
      if (auto active = note::markdown::active_entry(entry, corpus_root)) note::markdown::warn_if_left_out(*active);
    return std::nullopt;
  }
  if (!known.empty()) {
    const CorpusRevisionRecord probe{note->path.native(), note->sha256};
    const auto at = std::lower_bound(known.begin(), known.end(), probe, path_before);
    if (at != known.end() && at->path == probe.path && at->content_sha256 == note->sha256)
      return EligibleSource{std::move(*note), {}};
  }
  const auto split = note::markdown::split_frontmatter(note->text);
  auto frontmatter = split.frontmatter.empty() ? std::nullopt : parse_frontmatter(split.frontmatter);
  if (!frontmatter) {
    // Its people and open items would leave the graph unseen: the pass that builds the
    // graph names the note.
    if (name_left_out)
      if (auto left = note::markdown::left_out_fault(note->path, note->text)) note::markdown::warn_left_out(*left);
    return std::nullopt;
  }
  if (frontmatter->sensitivity == note::markdown::Sensitivity::Restricted) return std::nullopt;
  return EligibleSource{std::move(*note), std::move(*frontmatter)};
}

namespace {

// Readers of one pass: each read is a stable double read with its digest, the most
// costly step of a projection, and reads of different notes share nothing but the
// pass's counts, which are locked.
constexpr unsigned max_readers = 8;

unsigned reader_count(std::size_t candidates) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int usable = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<unsigned>(std::clamp<std::size_t>(
      std::min<std::size_t>(static_cast<std::size_t>(std::max(usable, 1)), candidates), 1, max_readers));
}

struct SourceCandidate {
  fs::path path;
  std::optional<StableActiveMarkdown> note;
  bool file = true;  // a regular file; anything else is never opened
};

// Reads every candidate, admitting each text's bytes into the pass as soon as it is
// read, so a corpus past the pass's byte ceiling stops the readers. With `keep_texts`
// each text is cut at once to its rebuild excerpt, so the pass never holds the
// library's texts whole; without, a text is dropped once its digest is taken. The
// parsed front matter is never kept: it weighs several times its text, and the rebuild
// parses the excerpt's, one note at a time.
std::expected<void, GraphError> read_source_candidates(std::vector<SourceCandidate>& candidates, const fs::path& corpus_root,
                                                const ActiveCorpusBudget& pass, bool keep_texts,
                                                std::span<const CorpusRevisionRecord> known,
                                                const ProjectionDeadline& deadline) {
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> over = false, late = false;
  auto read = [&] {
    for (std::size_t i = next.fetch_add(1); i < candidates.size() && !over.load() && !late.load();
         i = next.fetch_add(1)) {
      SourceCandidate& candidate = candidates[i];
      if (!candidate.file) {
        if (keep_texts) note::markdown::warn_if_left_out(candidate.path);
        continue;
      }
      auto source = read_eligible_source(candidate.path, corpus_root, pass, known, keep_texts);
      if (!source) continue;
      candidate.note = std::move(source->note);
      std::string& text = candidate.note->text;
      if (!pass.admit(0, 0, text.size())) over.store(true);
      if (!keep_texts) {
        std::string().swap(text);
        continue;
      }
      auto excerpt = rebuild_excerpt(text, deadline);
      if (!excerpt) late.store(true);
      text = excerpt ? std::move(*excerpt) : std::string();
    }
  };
  {
    std::vector<std::jthread> readers;
    for (unsigned i = 1, count = reader_count(candidates.size()); i < count; ++i) {
      try {
        readers.emplace_back(read);
      } catch (const std::system_error&) {
        break;  // the started readers and this thread share the rest
      }
    }
    read();
  }  // joined here
  if (over.load()) return std::unexpected(graph_refusal(sources_refusal));
  if (late.load()) return check_deadline(deadline);  // the excerpt's only failure
  return {};
}

}  // namespace

std::expected<void, GraphError> visit_corpus(
    const fs::path& corpus_root, const ActiveCorpusBudget& pass, ProjectionBudget& budget,
    const ProjectionDeadline& deadline, bool capture, std::span<const CorpusRevisionRecord> known,
    const std::function<std::expected<void, GraphError>(StableActiveMarkdown&)>& keep) {
  // The walk charges every entry in order; the notes it finds are read afterwards.
  std::vector<SourceCandidate> candidates;
  auto visit = [&](const WalkEntry& entry) -> std::expected<WalkStep, GraphError> {
    if (auto ok = check_deadline(deadline); !ok) return std::unexpected(ok.error());
    if (auto ok = charge_items(budget, 1, deadline); !ok) return std::unexpected(ok.error());
    if (auto ok = charge_retained_path(budget, entry.path.native().size(), deadline); !ok)
      return std::unexpected(ok.error());
    const bool dir = S_ISDIR(entry.status.st_mode);
    if (auto ok = admit(pass, dir ? 0 : 1, dir ? 1 : 0, 0); !ok) return std::unexpected(ok.error());
    // An entry under a note's name that is no file is a candidate too, never read but named.
    if (!dir && md_extension(entry.path.filename().native())) {
      const bool file = S_ISREG(entry.status.st_mode);
      if (file || note::markdown::active_entry(entry.path, corpus_root))
        candidates.push_back({entry.path, std::nullopt, file});
    }
    return WalkStep::Enter;
  };
  auto walked = walk_corpus<GraphError>(corpus_root, visit,
                                        [] { return graph_refusal("graph corpus traversal could not be verified"); });
  if (!walked) return walked;
  if (auto read = read_source_candidates(candidates, corpus_root, pass, capture, known, deadline); !read) return read;
  for (SourceCandidate& candidate : candidates) {
    if (auto ok = check_deadline(deadline); !ok) return ok;
    if (!candidate.note) {
      if (capture) spdlog::debug("skipping policy-ineligible meeting during graph rebuild");
      continue;
    }
    if (auto kept = keep(*candidate.note); !kept) return kept;
  }
  return {};
}

}  // namespace detail

std::expected<std::string, GraphError> corpus_revision_digest(std::vector<CorpusRevisionRecord> records) {
  // path::compare goes component by component, each by its bytes.
  std::ranges::sort(records, detail::path_before);
  detail::RevisionDigest digest("orvane.graph.corpus-revision.v1");
  for (const CorpusRevisionRecord& record : records) {
    if (!base::text::valid_utf8(record.path))
      return std::unexpected(graph_refusal("policy graph sources reject non-UTF-8 paths"));
    digest.field(record.path);
    digest.bytes({reinterpret_cast<const char*>(record.content_sha256.data()), record.content_sha256.size()});
  }
  return digest.hex();
}

std::expected<std::string, GraphError> traverse_corpus_revision(const fs::path& corpus_root,
                                                                const ActiveCorpusBudget& pass,
                                                                ProjectionBudget& budget,
                                                                const ProjectionDeadline& deadline,
                                                                std::span<const CorpusRevisionRecord> known) {
  std::vector<CorpusRevisionRecord> records;
  RevisionPathBudget paths;
  auto visited = detail::visit_corpus(corpus_root, pass, budget, deadline, false, known,
                                      [&](StableActiveMarkdown& note) -> std::expected<void, GraphError> {
                                        if (auto ok = charge_revision_path(paths, note.path.native().size()); !ok)
                                          return ok;
                                        records.push_back({std::move(note.path).native(), note.sha256});
                                        return {};
                                      });
  if (!visited) return std::unexpected(visited.error());
  if (auto ok = check_deadline(deadline); !ok) return std::unexpected(ok.error());
  return corpus_revision_digest(std::move(records));
}

}  // namespace orvane::graph_projection
