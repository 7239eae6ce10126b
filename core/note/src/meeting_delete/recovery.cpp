// Recovery reports of a stopped deletion and the decision between a plain message, a
// journal report and an expected report; their JSON form for the desktop front-end.
#include "orvane/note/meeting_delete/recovery.hpp"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::note::meeting_delete {

namespace fs = std::filesystem;
using meeting_mutation::MutationLocation;

namespace {

constexpr std::string_view intent_suffix = "; deletion intent requires recovery before mutation";

std::string lossy(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

DeleteRecovery report_frame(const MutationLocation& location, bool committed, std::string detail) {
  DeleteRecovery report;
  report.disposition = std::string(committed ? disposition_retired : disposition_recovery_required);
  report.path = lossy(location.meeting_path);
  report.markdown_present = base::util::exists_no_follow(location.meeting_path);
  report.recovery_path = location.delete_journal;
  report.detail = std::move(detail);
  return report;
}

DeleteRecovery journal_report(const MutationLocation& location, const Journal& journal, std::string detail) {
  DeleteRecovery report = report_frame(location, journal.committed, std::move(detail));
  for (std::size_t i = 0; i < journal.artifacts.size(); ++i) {
    const fs::path live = live_artifact_path(location, journal.artifacts[i]);
    const fs::path staged = staged_artifact_path(location, i);
    const bool at_live = base::util::exists_no_follow(live);
    const bool at_staged = base::util::exists_no_follow(staged);
    if (at_live) report.remaining.push_back(live);
    if (at_staged) report.recoverable.push_back({live, staged});
    if (!at_live && !at_staged) report.removed.push_back(live);
  }
  return report;
}

// The journal on disk speaks for this note and request: same note, and nothing named
// outside what this request could have selected.
bool usable(const Journal& journal, const MutationLocation& location, bool with_audio) {
  if (!base::util::same_path(journal.path, location.meeting_path)) return false;
  return std::ranges::all_of(journal.artifacts, [&](const Artifact& artifact) {
    return storage::policy_fs::validate_entry_name(artifact.name) &&
           journaled_name_allowed(location.meeting_path, with_audio, artifact.name);
  });
}

DeleteRecovery expected_report(const MutationLocation& location, bool with_audio, std::string_view cause) {
  DeleteRecovery report = report_frame(location, false, fmt::format("{}{}", cause, intent_suffix));
  for (const Artifact& artifact : expected_journal(location.meeting_path, with_audio).artifacts) {
    const fs::path live = live_artifact_path(location, artifact);
    if (base::util::exists_no_follow(live)) report.remaining.push_back(live);
  }
  return report;
}

std::expected<json::Json, IoError> path_json(const fs::path& path) {
  if (!base::text::valid_utf8(path.native()))
    return std::unexpected(IoError(IoErrorKind::InvalidData, "path contains invalid UTF-8 characters"));
  return json::Json(path.native());
}

std::expected<json::Json, IoError> paths_json(const std::vector<fs::path>& paths) {
  json::Json out = json::Json::array();
  for (const fs::path& path : paths) {
    auto one = path_json(path);
    if (!one) return one;
    out.push_back(std::move(*one));
  }
  return out;
}

std::expected<json::Json, IoError> report_json(const DeleteRecovery& report) {
  auto removed = paths_json(report.removed);
  if (!removed) return removed;
  auto remaining = paths_json(report.remaining);
  if (!remaining) return remaining;
  json::Json recoverable = json::Json::array();
  for (const RecoverableArtifact& artifact : report.recoverable) {
    auto live = path_json(artifact.path);
    if (!live) return live;
    auto staged = path_json(artifact.staged_path);
    if (!staged) return staged;
    recoverable.push_back(json::Json{{"path", std::move(*live)}, {"stagedPath", std::move(*staged)}});
  }
  auto recovery_path = path_json(report.recovery_path);
  if (!recovery_path) return recovery_path;
  json::Json out = json::Json::object();
  out["code"] = report.code;
  out["disposition"] = report.disposition;
  out["path"] = base::text::to_valid_utf8(report.path);
  out["markdownPresent"] = report.markdown_present;
  out["removed"] = std::move(*removed);
  out["remaining"] = std::move(*remaining);
  out["recoverable"] = std::move(recoverable);
  out["recoveryPath"] = std::move(*recovery_path);
  out["detail"] = base::text::to_valid_utf8(report.detail);
  return out;
}

}  // namespace

std::string DeleteError::text() const {
  if (const auto* message = std::get_if<Message>(&value)) return message->text;
  return std::get<Recovery>(value).report.detail;
}

const DeleteRecovery* DeleteError::report() const {
  const auto* recovery = std::get_if<Recovery>(&value);
  return recovery ? &recovery->report : nullptr;
}

DeleteError recovery_report(const MutationLocation& location, const Journal& journal, const IoError& error) {
  return recovery_report_with_detail(location, journal, error.text());
}

DeleteError recovery_report_with_detail(const MutationLocation& location, const Journal& journal,
                                        std::string detail) {
  return DeleteError::Recovery{journal_report(location, journal, std::move(detail))};
}

DeleteError recovery_error(const fs::path& path, bool with_audio, std::string_view cause) {
  auto location = meeting_mutation::mutation_location(path);
  if (!location) return DeleteError::Message{std::string(cause)};
  // Only a journal that is certainly absent means there is nothing pending to report.
  auto status = storage::policy_fs::stat_at(AT_FDCWD, location->delete_journal.native());
  if (!status && status.error().kind() == IoErrorKind::NotFound) return DeleteError::Message{std::string(cause)};

  DeleteRecovery report;
  auto journal = read_journal(location->delete_journal);
  if (journal && usable(*journal, *location, with_audio))
    report = journal_report(*location, *journal, std::string(cause));
  else
    report = expected_report(*location, with_audio, cause);
  report.path = lossy(path);
  return DeleteError::Recovery{std::move(report)};
}

std::expected<json::Json, IoError> delete_error_json(const DeleteError& error) {
  if (const auto* message = std::get_if<DeleteError::Message>(&error.value))
    return json::Json(base::text::to_valid_utf8(message->text));
  return report_json(std::get<DeleteError::Recovery>(error.value).report);
}

}  // namespace orvane::note::meeting_delete
