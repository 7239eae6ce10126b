// The archive journal's record, and its durable write, bounded read and removal.
#include "archive_journal.hpp"

#include <chrono>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/search/authorized_meeting.hpp"
#include "orvane/storage/policy_fs/staged_file.hpp"

namespace orvane::search {

namespace pfs = storage::policy_fs;

namespace {

// A group is a note, its audio and a few backups: far below this.
constexpr std::size_t journal_budget = 65536;
constexpr std::chrono::seconds read_deadline{5};

IoError invalid(std::string message) { return IoError(IoErrorKind::InvalidData, std::move(message)); }

}  // namespace

const json::Record<ArchiveMember>& ArchiveMember::json_record() {
  static const json::Record<ArchiveMember> r{"ArchiveMember",
                                             {
                                                 json::required("name", &ArchiveMember::name),
                                                 json::required("claim", &ArchiveMember::claim),
                                                 json::required("device", &ArchiveMember::device),
                                                 json::required("inode", &ArchiveMember::inode),
                                             }};
  return r;
}

const json::Record<ArchiveJournal>& ArchiveJournal::json_record() {
  static const json::Record<ArchiveJournal> r{"ArchiveJournal",
                                              {
                                                  json::required("version", &ArchiveJournal::version),
                                                  json::required("members", &ArchiveJournal::members),
                                              }};
  return r;
}

std::string archive_journal_name(std::string_view key) { return fmt::format("{}.archive.json", key); }

std::expected<void, IoError> write_archive_journal(const pfs::BoundRecoveryDirectory& mutations, std::string_view key,
                                                   const ArchiveJournal& journal) {
  for (const ArchiveMember& member : journal.members)
    if (!base::text::valid_utf8(member.name)) return std::unexpected(invalid("path contains invalid UTF-8 characters"));
  const std::string text = json::dump(json::write(journal));
  if (text.size() > journal_budget) return std::unexpected(invalid("archive journal exceeds its bound"));
  auto staged = pfs::StagedFile::create(
      mutations, [&](std::string_view nonce) { return fmt::format("{}.archive.{}.new", key, nonce); });
  if (!staged) return std::unexpected(staged.error());
  if (auto written = staged->write(text); !written) return written;
  if (auto published = staged->publish_no_replace(archive_journal_name(key)); !published)
    return std::unexpected(published.error());
  return mutations.sync();
}

std::expected<std::optional<ArchiveJournal>, IoError> read_archive_journal(const pfs::BoundRecoveryDirectory& mutations,
                                                                           std::string_view key) {
  auto file = mutations.bind_private_control_file(archive_journal_name(key));
  if (!file) {
    if (file.error().kind() == IoErrorKind::NotFound) return std::nullopt;
    return std::unexpected(file.error());
  }
  auto bytes = file->read_text_bounded(journal_budget, std::chrono::steady_clock::now() + read_deadline);
  if (!bytes) return std::unexpected(bytes.error());
  auto parsed = json::read<ArchiveJournal>(*bytes);
  if (!parsed) return std::unexpected(invalid(fmt::format("archive journal is unreadable: {}", parsed.error().text())));
  if (parsed->version != archive_journal_version) return std::unexpected(invalid("archive journal has an unknown version"));
  for (const ArchiveMember& member : parsed->members)
    if (!pfs::validate_entry_name(member.name) || !pfs::validate_entry_name(member.claim) ||
        !member.claim.starts_with(claim_prefix))
      return std::unexpected(invalid("archive journal names a file outside its folder"));
  return std::move(*parsed);
}

std::expected<void, IoError> remove_archive_journal(const pfs::BoundRecoveryDirectory& mutations, std::string_view key) {
  auto file = mutations.bind_private_control_file(archive_journal_name(key));
  if (!file) {
    if (file.error().kind() == IoErrorKind::NotFound) return {};
    return std::unexpected(file.error());
  }
  if (auto removed = mutations.remove_owned_private_file(std::move(*file)); !removed) return removed;
  return mutations.sync();
}

}  // namespace orvane::search
