// The inputs of one projection: one ordered snapshot of every policy-eligible note of
// the meeting corpus (restricted notes and anything the active corpus leaves out are
// never taken) with the speaker corrections that apply to it, the user's corrections,
// and the digests that name both. A projection is admitted once per process and once
// per corpus across processes; its inputs are watched from capture to publication, and
// an answer is published only when both are shown unchanged after it was computed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/graph_projection/budget.hpp"
#include "orvane/graph_projection/corrections.hpp"
#include "orvane/graph_projection/graph_error.hpp"
#include "orvane/graph_projection/input_journal.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::graph_projection {

// Sources reach the worker only under "/__orvane_graph_source/<token>/<index>.md".
inline constexpr std::string_view source_identifier_prefix = "/__orvane_graph_source/";

// One eligible note as captured, in walk order.
struct CapturedSource {
  // The note's own path when read; after capture its source identifier.
  std::filesystem::path path;
  // The note's text, or with `excerpt` only what the rebuild reads of it.
  std::string content;
  // The digest of the note's whole text.
  storage::policy_fs::Sha256 content_sha256{};
  // (speaker label, confirmed name) of the corrections that stand on this content.
  std::vector<std::pair<std::string, std::string>> speaker_corrections;
  // The front matter already parsed from `content`, so the rebuild does not parse it
  // again; none after a capture (the rebuild parses each excerpt's as it reaches it).
  std::shared_ptr<const note::markdown::Frontmatter> frontmatter;
  // A capture keeps the note's rebuild excerpt, not its whole text: a road that must
  // send the whole text reads the note again and proves it by `content_sha256`.
  bool excerpt = false;
};

// The process-wide admission of one projection; released when dropped.
class ProjectionAdmission {
 public:
  ProjectionAdmission(ProjectionAdmission&&) noexcept;
  ProjectionAdmission& operator=(ProjectionAdmission&&) noexcept;
  ProjectionAdmission(const ProjectionAdmission&) = delete;
  ProjectionAdmission& operator=(const ProjectionAdmission&) = delete;
  ~ProjectionAdmission();

  // "another bounded graph projection is already active" while one is held; never waits.
  static std::expected<ProjectionAdmission, GraphError> try_acquire();

 private:
  ProjectionAdmission() = default;
  void release() noexcept;
  bool held_ = false;
  int uncaught_ = 0;  // exceptions in flight when it was taken
};

// One record of a corpus revision: a note's path and its content digest. The path is
// kept as its bytes, not as a std::filesystem::path (which holds every component again
// on the heap: several times the bytes, once per note, in every revision).
struct CorpusRevisionRecord {
  std::string path;
  storage::policy_fs::Sha256 content_sha256{};
};

// Owned by the projection and dropped when it ends: the journal closes and both locks
// are released with it.
struct CapturedProjectionInputs {
  // Declared first, so they are released last: after the journal has closed.
  std::optional<ProjectionAdmission> admission;
  std::optional<storage::policy_fs::BoundRecoveryLeaseFile> corpus_lock;
  std::vector<CapturedSource> sources;
  // Source identifier → the note's own path.
  std::map<std::string, std::filesystem::path, std::less<>> identifier_map;
  std::string corpus_revision;  // 64 lowercase hex digits
  // The captured notes' paths and digests in path order: the verification does not parse
  // again a note it finds with the same bytes.
  std::vector<CorpusRevisionRecord> captured_records;
  CorrectionInputs corrections;
  std::filesystem::path corpus_root;  // canonical
  CorrectionStorePaths correction_stores;
  std::optional<linux_inotify::InputJournal> journal;
  ProjectionPasses passes;
  ProjectionBudget budget;
};

// SHA-256 of "orvane.graph.corpus-revision.v1", a zero byte, then for each record in
// path order (component by component) the path's length (64-bit little-endian), its
// bytes and the 32 digest bytes. A path that is not UTF-8 is refused.
std::expected<std::string, GraphError> corpus_revision_digest(std::vector<CorpusRevisionRecord> records);

// The note's path, text and digest when it is policy-eligible: read stably inside the
// root within the pass, with front matter that parses and is not restricted.
std::optional<note::markdown::StableActiveMarkdown> read_corpus_source(const std::filesystem::path& entry,
                                                                       const std::filesystem::path& corpus_root,
                                                                       const note::markdown::ActiveCorpusBudget& pass);

// The revision of the corpus as it is on disk now. A note read with the path and digest
// of a record in `known` (in path order) is eligible without parsing its front matter
// again: the same bytes parse the same.
std::expected<std::string, GraphError> traverse_corpus_revision(const std::filesystem::path& corpus_root,
                                                                const note::markdown::ActiveCorpusBudget& pass,
                                                                ProjectionBudget& budget,
                                                                const ProjectionDeadline& deadline,
                                                                std::span<const CorpusRevisionRecord> known = {});

// The projection deadline, then the journal: a change is "graph corpus or corrections
// changed during one ordered snapshot".
std::expected<void, GraphError> check_snapshot_unchanged(linux_inotify::InputJournal& journal,
                                                         const ProjectionDeadline& deadline);

// The snapshot of the corpus at `corpus_root` and of the correction stores in the
// correction home (graph::overlays::orvane_home_dir), up to three attempts while something
// moves, within a projection deadline 120 seconds from now.
std::expected<CapturedProjectionInputs, GraphError> capture_projection_inputs(const std::filesystem::path& corpus_root);

// Reads the corpus and the corrections again, twice, interleaved, and asks the journal;
// succeeds only when nothing changed since capture. The inputs are released on return.
std::expected<void, GraphError> verify_inputs_unchanged(CapturedProjectionInputs inputs);

}  // namespace orvane::graph_projection
