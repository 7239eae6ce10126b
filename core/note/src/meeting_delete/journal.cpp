// The deletion journal's record, its reader and writer text, and the names a deletion
// derives from the note.
#include "orvane/note/meeting_delete/journal.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/note/resummarize_backups.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::note::meeting_delete {

namespace fs = std::filesystem;
using storage::policy_fs::join_name;

namespace {

constexpr std::string_view too_long = "deletion journal exceeds its bound";
constexpr std::chrono::seconds read_deadline{5};

}  // namespace

const json::Record<Artifact>& Artifact::json_record() {
  static const json::Record<Artifact> r{"Artifact",
                                        {
                                            json::required("name", &Artifact::name),
                                            json::required("digest", &Artifact::digest),
                                        }};
  return r;
}

const json::Record<Journal>& Journal::json_record() {
  static const json::Record<Journal> r{"Journal",
                                       {
                                           json::required("version", &Journal::version),
                                           json::required("path", &Journal::path),
                                           json::required("with_audio", &Journal::with_audio),
                                           json::required("committed", &Journal::committed),
                                           json::required("artifacts", &Journal::artifacts),
                                       }};
  return r;
}

json::Read<Journal> parse_journal(std::string_view bytes) {
  if (bytes.size() > journal_budget) return std::unexpected(json::custom(std::string(too_long)));
  return json::read<Journal>(bytes);
}

std::expected<std::string, IoError> journal_text(const Journal& journal) {
  // The writer would show bad bytes as U+FFFD, and a journal naming another path than
  // the note's could never be resumed.
  if (!base::text::valid_utf8(journal.path.native()))
    return std::unexpected(IoError(IoErrorKind::InvalidData, "path contains invalid UTF-8 characters"));
  return json::dump(json::write(journal));
}

std::expected<fs::path, IoError> journal_path(const fs::path& note) {
  auto location = meeting_mutation::mutation_location(note);
  if (!location) return std::unexpected(std::move(location.error()));
  return location->delete_journal;
}

std::expected<Journal, IoError> read_journal(const fs::path& journal) {
  auto file = storage::policy_fs::BoundRecoveryFile::bind(journal);
  if (!file) return std::unexpected(std::move(file.error()));
  auto size = file->len();
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size > journal_budget) return std::unexpected(IoError(IoErrorKind::InvalidData, std::string(too_long)));
  // Read twice and compared, so a journal rewritten under us is refused, not mixed.
  auto bytes = file->read_text_bounded(journal_budget, std::chrono::steady_clock::now() + read_deadline);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto same = file->attest_visible_identity_without_digest(); !same) return std::unexpected(std::move(same.error()));
  auto parsed = parse_journal(*bytes);
  if (!parsed) return std::unexpected(IoError(IoErrorKind::InvalidData, parsed.error().text()));
  return std::move(*parsed);
}

fs::path temporary_journal_path(const fs::path& journal, std::string_view nonce) {
  fs::path out = journal;
  out.replace_extension(fmt::format("{}.new", nonce));
  return out;
}

fs::path retired_marker_path(const fs::path& journal) {
  fs::path out = journal;
  out.replace_extension("retired");
  return out;
}

std::string staged_artifact_name(std::string_view key, std::size_t index) {
  return fmt::format(".pellum-delete-{}-{}.tmp", key, index);
}

fs::path staged_artifact_path(const meeting_mutation::MutationLocation& location, std::size_t index) {
  return join_name(location.meeting_path.parent_path(), staged_artifact_name(location.key, index));
}

fs::path live_artifact_path(const meeting_mutation::MutationLocation& location, const Artifact& artifact) {
  return join_name(location.meeting_path.parent_path(), artifact.name);
}

std::vector<fs::path> artifact_candidates(const fs::path& note, bool with_audio) {
  std::vector<fs::path> paths{note};
  if (with_audio) {
    for (const fs::path& audio : note::meeting_audio_artifact_paths(note)) {
      if (!base::util::same_path(audio, note)) note::push_unique_path(paths, audio);
    }
  }
  return paths;
}

bool journaled_name_allowed(const fs::path& note, bool with_audio, std::string_view name) {
  if (is_resummarize_backup_name(note, name)) return true;
  return std::ranges::any_of(artifact_candidates(note, with_audio), [&](const fs::path& candidate) {
    return base::text::to_valid_utf8(candidate.filename().native()) == name;
  });
}

Journal expected_journal(const fs::path& note, bool with_audio) {
  Journal journal{journal_version, note, with_audio, false, {}};
  for (const fs::path& path : artifact_candidates(note, with_audio))
    journal.artifacts.push_back({base::text::to_valid_utf8(path.filename().native()), ""});
  // A report only looks: a folder that cannot be listed shows no backups.
  for (const fs::path& path : resummarize_backups(note).value_or(std::vector<fs::path>{}))
    journal.artifacts.push_back({path.filename().native(), ""});
  return journal;
}

}  // namespace orvane::note::meeting_delete
