#include "orvane/knowledge_ingest/wiki_adapter.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/staged_file.hpp"

namespace orvane::knowledge_ingest {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using knowledge::KnowledgeError;
using knowledge::KnowledgeFact;

namespace {

// Reading a page twice (to prove it held still) gets this long.
constexpr auto page_read_deadline = std::chrono::seconds(30);

// The configured folder may itself be a link (a vault kept elsewhere is the user's
// choice); below it nothing is followed, and what we make is 0700.
std::expected<pfs::BoundRecoveryDirectory, KnowledgeError> bind_owner_private(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return knowledge::knowledge_error(IoError::from_error_code(ec));
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return knowledge::knowledge_error(IoError::from_error_code(ec));
  auto bound = pfs::BoundRecoveryDirectory::prepare_owner_private(resolved);
  if (!bound) return knowledge::knowledge_error(bound.error());
  return std::move(*bound);
}

std::expected<pfs::BoundRecoveryDirectory, KnowledgeError> bind_child(const pfs::BoundRecoveryDirectory& parent,
                                                                     std::string_view name) {
  auto bound = pfs::BoundRecoveryDirectory::prepare_owner_private(pfs::join_name(parent.path(), name));
  if (!bound) return knowledge::knowledge_error(bound.error());
  return std::move(*bound);
}

std::string page_title(std::string_view name) { return "# " + knowledge::collapse_whitespace(name) + "\n\n"; }

// The page as it stands, bound so the exchange can prove it is still that page; none
// when there is no page. Anything else that stands at the name is an error, and then
// nothing is written.
struct LoadedPage {
  std::optional<pfs::BoundRecoveryFile> file;
  std::string text;
};

std::expected<LoadedPage, KnowledgeError> load_page(const pfs::BoundRecoveryDirectory& people, const std::string& file,
                                                    std::string_view name) {
  auto status = pfs::stat_at(people.current(), file);
  if (!status) {
    if (status.error().kind() == IoErrorKind::NotFound) return LoadedPage{std::nullopt, page_title(name)};
    return knowledge::knowledge_error(status.error());
  }
  if (!S_ISREG(status->st_mode)) return knowledge::knowledge_error("knowledge wiki page is not a regular file");
  if (static_cast<std::uint64_t>(status->st_size) > wiki_page_limit)
    return knowledge::knowledge_error("knowledge wiki page exceeded its byte bound");
  auto bound = people.bind_exact_file(file);
  if (!bound) return knowledge::knowledge_error(bound.error());
  auto text = bound->read_text_bounded(wiki_page_limit, std::chrono::steady_clock::now() + page_read_deadline);
  if (!text) return knowledge::knowledge_error(text.error());
  if (!base::text::valid_utf8(*text)) return knowledge::knowledge_error("knowledge wiki page is not valid UTF-8");
  auto digest = pfs::sha256_of(*text);
  if (!digest) return knowledge::knowledge_error(digest.error());
  bound->set_expected_content(pfs::ExpectedContent{text->size(), *digest});
  return LoadedPage{std::move(*bound), std::move(*text)};
}

std::expected<void, KnowledgeError> publish_page(const pfs::BoundRecoveryDirectory& people, const std::string& file,
                                                 const LoadedPage& loaded, std::string_view text) {
  auto staged = pfs::StagedFile::create(
      people, [](std::string_view nonce) { return fmt::format(".orvane-wiki-{}.tmp", nonce); }, 0600);
  if (!staged) return knowledge::knowledge_error(staged.error());
  if (auto r = staged->write(text); !r) return knowledge::knowledge_error(r.error());
  if (!loaded.file) {
    // A page that appeared meanwhile is someone's: AlreadyExists, and ours is dropped.
    if (auto r = staged->publish_no_replace(file); !r) return knowledge::knowledge_error(r.error());
    return {};
  }
  // The page must still hold what the new text was built from: an edit made meanwhile
  // would otherwise be lost with the old page.
  if (auto r = loaded.file->attest_visible_identity(); !r) return knowledge::knowledge_error(r.error());
  if (auto r = staged->publish_exchange(*loaded.file); !r) return knowledge::knowledge_error(r.error());
  if (auto r = staged->discard(); !r) return knowledge::knowledge_error(r.error());
  return {};
}

std::expected<int, KnowledgeError> open_log(const pfs::BoundRecoveryDirectory& folder, const fs::path& log,
                                            bool& created) {
  // A plain name opens beneath the bound folder; a log configured elsewhere by its path,
  // its last component never followed.
  const bool beside = log.parent_path() == folder.path();
  const int dir = beside ? folder.current() : AT_FDCWD;
  const std::string name = beside ? log.filename().native() : log.native();
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = -1;
  do fd = ::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL, 0600);
  while (fd < 0 && errno == EINTR);
  created = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    do fd = ::openat(dir, name.c_str(), flags);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    if (errno == ELOOP) return knowledge::knowledge_error("knowledge log is not a regular file");
    return knowledge::knowledge_error(IoError::last_os_error());
  }
  return fd;
}

}  // namespace

std::string insert_wiki_facts(std::string page, const std::vector<const KnowledgeFact*>& facts) {
  // Groups in the order their first fact came; lines keep their order within a group.
  std::vector<std::pair<std::string, std::vector<const KnowledgeFact*>>> groups;
  for (const KnowledgeFact* fact : facts) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == fact->category; });
    if (group == groups.end()) group = groups.insert(groups.end(), {fact->category, {}});
    group->second.push_back(fact);
  }
  for (const auto& [category, members] : groups) {
    const std::string heading = "## " + knowledge::capitalize_first(category);
    if (page.find(heading) == std::string::npos) {
      if (!page.ends_with("\n\n")) page += page.ends_with('\n') ? "\n" : "\n\n";
      page += heading + "\n\n";
    }
    const std::size_t found = page.find(heading);
    std::size_t at = page.find("\n## ", found + heading.size());
    at = at == std::string::npos ? page.size() : at;
    // Before the blank lines that close the section: a retraction leaves them where its
    // facts were, and facts put after them would add one blank line on every rewrite.
    const std::size_t body = found + heading.size() + 2;
    while (at > body && page[at - 1] == '\n' && page[at - 2] == '\n') --at;
    std::string lines;
    // A page edited by hand may lack the line end the insertion point needs; without it
    // the first new line would run on into the line before and never read as a fact.
    if (at > 0 && page[at - 1] != '\n') lines += '\n';
    for (const KnowledgeFact* fact : members) lines += knowledge::wiki_fact_line(*fact) + "\n";
    page.insert(at, lines);
  }
  return page;
}

std::expected<WriteCounts, KnowledgeError> WikiAdapter::update_person(std::string_view slug, std::string_view name,
                                                                      const std::vector<KnowledgeFact>& facts,
                                                                      knowledge::Confidence min_confidence,
                                                                      const config::KnowledgeConfig& knowledge) const {
  if (auto r = check_person_slug(slug); !r) return std::unexpected(r.error());
  auto folder = bind_owner_private(knowledge.path);
  if (!folder) return std::unexpected(folder.error());
  auto people = bind_child(*folder, "people");
  if (!people) return std::unexpected(people.error());

  WriteCounts counts;
  std::vector<const KnowledgeFact*> kept;
  for (const auto& fact : facts) {
    if (fact.confidence >= min_confidence)
      kept.push_back(&fact);
    else
      ++counts.skipped;
  }
  if (kept.empty()) return counts;

  const std::string file = std::string(slug) + ".md";
  auto loaded = load_page(*people, file, name);
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<const KnowledgeFact*> fresh;
  for (const KnowledgeFact* fact : kept)
    if (!knowledge::page_holds_fact(loaded->text, *fact)) fresh.push_back(fact);
  if (fresh.empty()) return counts;

  const std::string text = insert_wiki_facts(loaded->text, fresh);
  if (text.size() > wiki_page_limit) return knowledge::knowledge_error("knowledge wiki page exceeded its byte bound");
  if (auto r = publish_page(*people, file, *loaded, text); !r) return std::unexpected(r.error());
  counts.written = fresh.size();
  return counts;
}

std::expected<void, KnowledgeError> WikiAdapter::append_log(const knowledge::KnowledgeLogEntry& entry,
                                                            const config::KnowledgeConfig& knowledge) const {
  auto folder = bind_owner_private(knowledge.path);
  if (!folder) return std::unexpected(folder.error());
  bool created = false;
  auto fd = open_log(*folder, folder->path() / knowledge.log_file, created);
  if (!fd) return std::unexpected(fd.error());
  const pfs::Handle log(*fd);
  struct stat st {};
  if (::fstat(log.get(), &st) != 0) return knowledge::knowledge_error(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) return knowledge::knowledge_error("knowledge log is not a regular file");
  int rc = 0;
  do rc = ::fchmod(log.get(), 0600);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return knowledge::knowledge_error(IoError::last_os_error());

  // An empty log is one whose first append failed and was cut back: it still needs
  // its heading.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string text = created || size == 0 ? std::string(knowledge::knowledge_log_heading) : std::string();
  text += knowledge::format_log_entry(entry);
  if (text.size() > knowledge_log_limit - std::min(size, knowledge_log_limit))
    return knowledge::knowledge_error("knowledge log exceeded its byte bound");
  if (auto r = base::util::write_all(log.get(), text); !r) {
    // No half entry stays behind (the policy lock keeps other writers out meanwhile).
    (void)!::ftruncate(log.get(), static_cast<off_t>(size));
    return knowledge::knowledge_error(r.error());
  }
  if (::fsync(log.get()) != 0) return knowledge::knowledge_error(IoError::last_os_error());
  if (created)
    if (auto r = folder->sync(); !r) return knowledge::knowledge_error(r.error());
  return {};
}

std::expected<WriteCounts, KnowledgeError> ObsidianAdapter::update_person(std::string_view slug, std::string_view name,
                                                                          const std::vector<KnowledgeFact>& facts,
                                                                          knowledge::Confidence min_confidence,
                                                                          const config::KnowledgeConfig& knowledge) const {
  return WikiAdapter().update_person(slug, name, facts, min_confidence, knowledge);
}

std::expected<void, KnowledgeError> ObsidianAdapter::append_log(const knowledge::KnowledgeLogEntry& entry,
                                                                const config::KnowledgeConfig& knowledge) const {
  return WikiAdapter().append_log(entry, knowledge);
}

std::expected<WriteCounts, KnowledgeError> ParaAdapter::update_person(std::string_view, std::string_view,
                                                                      const std::vector<KnowledgeFact>&,
                                                                      knowledge::Confidence,
                                                                      const config::KnowledgeConfig& knowledge) const {
  auto folder = bind_owner_private(knowledge.path);
  if (!folder) return std::unexpected(folder.error());
  auto areas = bind_child(*folder, "areas");
  if (!areas) return std::unexpected(areas.error());
  if (auto people = bind_child(*areas, "people"); !people) return std::unexpected(people.error());
  return knowledge::knowledge_error(
      "unscoped PARA updates are disabled; publication requires the full source and output policy");
}

std::expected<void, KnowledgeError> ParaAdapter::append_log(const knowledge::KnowledgeLogEntry& entry,
                                                            const config::KnowledgeConfig& knowledge) const {
  config::KnowledgeConfig memory = knowledge;
  memory.path = knowledge.path / "memory";
  return WikiAdapter().append_log(entry, memory);
}

}  // namespace orvane::knowledge_ingest
