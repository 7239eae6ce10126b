// The reports as authorized corpus operations: the folder must exist (open actions
// answer none instead), and each attempt's body re-reads every allowlisted note in
// path order and hands it to the report.
#include <sys/stat.h>

#include "orvane/config/config.hpp"
#include "orvane/search/corpus_operation.hpp"
#include "orvane/search/reports.hpp"

namespace orvane::search {

namespace fs = std::filesystem;

namespace {

bool folder_exists(const fs::path& folder) {
  struct stat st{};
  return !folder.empty() && ::stat(folder.c_str(), &st) == 0;
}

ReportNoteFeed snapshot_feed(const AuthorizedCorpusSnapshot& snapshot) {
  return [&snapshot](const ReportNoteVisitor& visit) -> std::expected<void, SearchError> {
    for (const auto& entry : snapshot.files) {
      auto note = reread_allowlisted_meeting(snapshot, entry.first);
      if (!note) return std::unexpected(std::move(note.error()));
      visit({note->path, note->text});
    }
    return {};
  };
}

// The report run as one operation over the folder, which must exist before it starts
// and again at the start of each attempt.
template <class T, class Report>
std::expected<T, SearchError> over_folder(const fs::path& folder, Report report, std::uint64_t* left_out = nullptr) {
  if (!folder_exists(folder)) return std::unexpected(SearchError::DirNotFound{folder});
  return authorized_corpus_operation<T>(
      folder,
      [&](const AuthorizedCorpusSnapshot& snapshot) -> std::expected<T, SearchError> {
        if (!folder_exists(folder)) return std::unexpected(SearchError::DirNotFound{folder});
        return report(snapshot_feed(snapshot));
      },
      left_out);
}

}  // namespace

std::expected<std::vector<OpenActionItem>, SearchError> find_open_actions(const config::Config& config,
                                                                          std::optional<std::string_view> assignee,
                                                                          bool include_restricted) {
  using Items = std::vector<OpenActionItem>;
  const fs::path& folder = config.output_dir;
  if (!folder_exists(folder)) return Items{};
  return authorized_corpus_operation<Items>(folder, [&](const AuthorizedCorpusSnapshot& snapshot) -> std::expected<Items, SearchError> {
    if (!folder_exists(folder)) return Items{};
    return open_actions_over(snapshot_feed(snapshot), assignee, include_restricted);
  });
}

std::expected<std::vector<IntentReference>, SearchError> search_intents(std::string_view query, const config::Config& config,
                                                                        const SearchFilters& filters,
                                                                        const SpeakerOverlay& overlay,
                                                                        std::uint64_t* left_out) {
  return over_folder<std::vector<IntentReference>>(
      config.output_dir, [&](const ReportNoteFeed& feed) { return intents_over(feed, query, filters, overlay); },
      left_out);
}

std::expected<PersonProfile, SearchError> person_profile(const config::Config& config, std::string_view name,
                                                         const SpeakerOverlay& overlay) {
  return over_folder<PersonProfile>(config.output_dir,
                                    [&](const ReportNoteFeed& feed) { return profile_over(feed, name, overlay); });
}

std::expected<ConsistencyReport, SearchError> consistency_report(const config::Config& config,
                                                                 std::optional<std::string_view> owner,
                                                                 std::int64_t stale_after_days,
                                                                 const SpeakerOverlay& overlay) {
  return over_folder<ConsistencyReport>(config.output_dir, [&](const ReportNoteFeed& feed) {
    return consistency_over(feed, owner, stale_after_days, std::chrono::system_clock::now(), overlay);
  });
}

std::expected<ResearchContext, SearchError> cross_meeting_research(std::string_view query, const config::Config& config,
                                                                   const SearchFilters& filters,
                                                                   const SpeakerOverlay& overlay) {
  return over_folder<ResearchContext>(
      config.output_dir, [&](const ReportNoteFeed& feed) { return research_over(feed, query, filters, overlay); });
}

}  // namespace orvane::search
