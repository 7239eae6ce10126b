#include "orvane/meeting_delete/journal.hpp"

#include <chrono>

#include "orvane/meeting_mutation.hpp"
#include "orvane/policy_fs.hpp"

namespace orvane::meeting_delete {

namespace fs = std::filesystem;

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

std::string journal_text(const Journal& journal) { return json::dump(json::write(journal), true); }

std::expected<fs::path, IoError> journal_path(const fs::path& note) {
  auto location = meeting_mutation::mutation_location(note);
  if (!location) return std::unexpected(std::move(location.error()));
  return location->delete_journal;
}

std::expected<Journal, IoError> read_journal(const fs::path& journal) {
  auto file = policy_fs::BoundRecoveryFile::bind(journal);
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

}  // namespace orvane::meeting_delete
