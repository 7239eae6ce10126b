// The projection's admission, its capture in up to three attempts, and the check before
// publication. A capture attempt registers the journal first and reads afterwards, so
// a change during the reads is an event even when the digests come out equal; the
// check reads the corpus and the corrections twice, interleaved, and asks the journal
// last.
#include "orvane/graph_projection/inputs.hpp"

#include <array>
#include <cerrno>
#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "corpus_sources.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/graph_projection/projection_seam.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::graph_projection {

namespace fs = std::filesystem;
using note::markdown::StableActiveMarkdown;

namespace {

// The one projection of this process. A projection left by an exception rather than a
// returned error may have left anything half done: the admission is then marked broken,
// and no later projection of this process is admitted.
struct Admission {
  std::mutex lock;
  bool held = false;
  bool broken = false;
};

Admission& admission() {
  static Admission instance;
  return instance;
}

std::unexpected<GraphError> input_refusal(std::string message) {
  return std::unexpected(graph_refusal(std::move(message)));
}

// The 16 bytes of a capture token as 32 lowercase hexadecimal digits.
std::expected<std::string, GraphError> capture_token() {
  std::array<std::byte, 16> bytes{};
  if (!platform::fill_random(bytes))
    return input_refusal("graph capture token could not be drawn from the entropy source");
  std::string token;
  for (std::byte b : bytes) fmt::format_to(std::back_inserter(token), "{:02x}", static_cast<unsigned>(b));
  return token;
}

struct Attempt {
  linux_inotify::InputJournal journal;
  CorrectionInputs corrections;
  std::vector<CapturedSource> sources;
  std::string corpus_revision;
  std::vector<CorpusRevisionRecord> records;  // path order
  // What every reader says of the confirmations an edit of their lines set aside.
  std::vector<std::string> set_aside;
};

enum class AttemptEnd { Failed, ChangedAtEnd };
struct AttemptFailure {
  AttemptEnd end;
  GraphError error;
};

std::expected<linux_inotify::InputJournal, GraphError> registered(const fs::path& root,
                                                                  const CorrectionStorePaths& stores) {
  const fs::path parent = stores.vocabulary.parent_path();
  if (parent != stores.overlays.parent_path())
    return input_refusal("graph corrections do not share one ordered namespace");
  if (!graph::overlays::ensure_private_dir(parent))
    return input_refusal("graph correction namespace could not be bound privately");
  auto journal = linux_inotify::register_journal(root, parent, stores.vocabulary, stores.overlays);
  if (!journal) return std::unexpected(GraphError(journal.error()));
  return std::move(*journal);
}

std::expected<Attempt, AttemptFailure> attempt_capture(const fs::path& root, const CorrectionStorePaths& stores,
                                                       ProjectionPasses& passes, ProjectionBudget& budget) {
  auto failed = [](GraphError error) { return std::unexpected(AttemptFailure{AttemptEnd::Failed, std::move(error)}); };
  auto journal = registered(root, stores);
  if (!journal) return failed(journal.error());
  if (auto ok = check_snapshot_unchanged(*journal, passes.deadline); !ok) return failed(ok.error());

  auto correction_pass = begin_pass(passes);
  if (!correction_pass) return failed(correction_pass.error());
  auto corrections = load_corrections(stores, *correction_pass, budget, passes.deadline);
  if (!corrections) return failed(corrections.error());

  auto corpus_pass = begin_pass(passes);
  if (!corpus_pass) return failed(corpus_pass.error());
  std::vector<CapturedSource> sources;
  std::vector<CorpusRevisionRecord> records;
  std::vector<std::string> set_aside;
  auto visited = detail::visit_corpus(
      root, *corpus_pass, budget, passes.deadline, true, {},
      [&](StableActiveMarkdown& note) -> std::expected<void, GraphError> {
        if (auto ok = charge_items(budget, 1, passes.deadline); !ok) return ok;
        CapturedSource source{note.path, std::move(note.text), note.sha256, {}, nullptr, true};
        // The lookup resolves the note's path again: only worth it when there is a correction.
        if (!corrections->speaker_corrections.by_meeting.empty()) {
          auto sorted = corrections->speaker_corrections.confirmations_on_source(note.path, note.sha256, source.content);
          for (graph::overlays::SpeakerConfirmation& c : sorted.kept)
            source.speaker_corrections.emplace_back(std::move(c.speaker_label), std::move(c.name));
          for (const graph::overlays::SpeakerConfirmation& c : sorted.set_aside)
            set_aside.push_back(
                fmt::format("{}: {}", note.path.native(), speakers::overlays::set_aside_notice(note.path, c)));
        }
        records.push_back({note.path.native(), note.sha256});
        sources.push_back(std::move(source));
        return {};
      });
  if (!visited) return failed(visited.error());
  std::ranges::sort(records, detail::path_before);
  auto revision = corpus_revision_digest(records);
  if (!revision) return failed(revision.error());

  projection_seam::reach("graph.capture.before_last_check");
  if (auto ok = check_deadline(passes.deadline); !ok) return failed(ok.error());
  auto changed = linux_inotify::journal_changed(*journal);
  if (!changed) return failed(GraphError(changed.error()));
  if (*changed)
    return std::unexpected(AttemptFailure{
        AttemptEnd::ChangedAtEnd, graph_refusal("graph corpus or corrections changed during one ordered snapshot")});
  return Attempt{std::move(*journal), std::move(*corrections), std::move(sources), std::move(*revision),
                 std::move(records), std::move(set_aside)};
}

}  // namespace

ProjectionAdmission::ProjectionAdmission(ProjectionAdmission&& other) noexcept
    : held_(std::exchange(other.held_, false)), uncaught_(other.uncaught_) {}

ProjectionAdmission& ProjectionAdmission::operator=(ProjectionAdmission&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, false);
    uncaught_ = other.uncaught_;
  }
  return *this;
}

ProjectionAdmission::~ProjectionAdmission() { release(); }

void ProjectionAdmission::release() noexcept {
  if (!std::exchange(held_, false)) return;
  Admission& a = admission();
  std::lock_guard lock(a.lock);
  if (std::uncaught_exceptions() > uncaught_) a.broken = true;
  a.held = false;
}

std::expected<ProjectionAdmission, GraphError> ProjectionAdmission::try_acquire() {
  Admission& a = admission();
  std::lock_guard lock(a.lock);
  if (a.broken) return input_refusal("graph projection admission lock is unavailable");
  if (a.held) return input_refusal("another bounded graph projection is already active");
  a.held = true;
  ProjectionAdmission admitted;
  admitted.held_ = true;
  admitted.uncaught_ = std::uncaught_exceptions();
  return admitted;
}

std::expected<void, GraphError> check_snapshot_unchanged(linux_inotify::InputJournal& journal,
                                                         const ProjectionDeadline& deadline) {
  if (auto ok = check_deadline(deadline); !ok) return ok;
  auto changed = linux_inotify::journal_changed(journal);
  if (!changed) return std::unexpected(GraphError(changed.error()));
  if (*changed) return input_refusal("graph corpus or corrections changed during one ordered snapshot");
  return {};
}

std::expected<CapturedProjectionInputs, GraphError> capture_projection_inputs(const fs::path& corpus_root) {
  CapturedProjectionInputs inputs;
  inputs.passes.deadline = ProjectionDeadline::after(projection_deadline_span);
  std::error_code ec;
  inputs.corpus_root = fs::canonical(corpus_root, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::unexpected(GraphError::MeetingsDirMissing{corpus_root});
  if (ec) return std::unexpected(GraphError(IoError::from_error_code(ec)));
  if (!fs::is_directory(inputs.corpus_root, ec))
    return input_refusal("the meetings folder " + inputs.corpus_root.string() + " is not a folder");

  auto admitted = ProjectionAdmission::try_acquire();
  if (!admitted) return std::unexpected(admitted.error());
  inputs.admission.emplace(std::move(*admitted));
  // Another process's projection of the same folder holds the lock for a moment: it is
  // waited for, as search waits, within the same bound.
  auto lease = storage::policy_fs::acquire_private_projection_lock_within(inputs.corpus_root, projection_lease_wait);
  if (!lease) return input_refusal("private graph projection capacity is unavailable");
  inputs.corpus_lock.emplace(std::move(*lease));
  inputs.correction_stores = default_correction_store_paths();

  for (int attempt = 0;; ++attempt) {
    auto captured = attempt_capture(inputs.corpus_root, inputs.correction_stores, inputs.passes, inputs.budget);
    if (captured) {
      inputs.journal.emplace(std::move(captured->journal));
      inputs.corrections = std::move(captured->corrections);
      inputs.sources = std::move(captured->sources);
      inputs.corpus_revision = std::move(captured->corpus_revision);
      inputs.captured_records = std::move(captured->records);
      // Named once per capture, by every reader of the people graph: the name would
      // otherwise leave its people without a word.
      for (const std::string& notice : captured->set_aside) spdlog::warn("{}", notice);
      break;
    }
    if (attempt == 2) {
      if (captured.error().end == AttemptEnd::ChangedAtEnd)
        return input_refusal("graph sources or corrections changed during capture");
      return std::unexpected(std::move(captured.error().error));
    }
  }

  auto token = capture_token();
  if (!token) return std::unexpected(token.error());
  for (std::size_t i = 0; i < inputs.sources.size(); ++i) {
    std::string identifier = fmt::format("{}{}/{:08}.md", source_identifier_prefix, *token, i);
    inputs.identifier_map.emplace(identifier, std::move(inputs.sources[i].path));
    inputs.sources[i].path = std::move(identifier);
  }
  return inputs;
}

std::expected<void, GraphError> verify_inputs_unchanged(CapturedProjectionInputs inputs) {
  ProjectionPasses& passes = inputs.passes;
  const auto revision = [&]() -> std::expected<std::string, GraphError> {
    auto pass = begin_pass(passes);
    if (!pass) return std::unexpected(pass.error());
    return traverse_corpus_revision(inputs.corpus_root, *pass, inputs.budget, passes.deadline,
                                    inputs.captured_records);
  };
  // A load that fails is remembered as a difference, not returned.
  const auto corrections_unchanged = [&]() {
    auto pass = begin_pass(passes);
    if (!pass) return false;
    auto loaded =
        load_corrections(inputs.correction_stores, *pass, inputs.budget, passes.deadline, &inputs.corrections);
    return loaded && loaded->correction_revision == inputs.corrections.correction_revision;
  };
  auto first = revision();
  if (!first) return std::unexpected(first.error());
  const bool first_corrections = corrections_unchanged();
  auto second = revision();
  if (!second) return std::unexpected(second.error());
  const bool second_corrections = corrections_unchanged();
  if (*first != inputs.corpus_revision || *second != inputs.corpus_revision || !first_corrections ||
      !second_corrections || !inputs.journal)
    return input_refusal("graph sources or corrections changed before publication");
  return check_snapshot_unchanged(*inputs.journal, passes.deadline);
}

}  // namespace orvane::graph_projection
