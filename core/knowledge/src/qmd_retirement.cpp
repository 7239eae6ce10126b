#include "orvane/knowledge/qmd_retirement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

#include "orvane/base/paths.hpp"
#include "orvane/knowledge/qmd_guard.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using Fail = std::unexpected<KnowledgeError>;
Fail fail(std::string_view message) { return knowledge_error(std::string(message)); }

void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<fs::path> real_path(const fs::path& path) {
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

bool holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// Equal bytes or equal components: "a//b/" and "a/b" name the same directory.
bool same_path(const fs::path& a, const fs::path& b) {
  const auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p)
      if (!part.empty()) out.push_back(part);
    return out;
  };
  return a.native() == b.native() || parts(a) == parts(b);
}

// Both paths free of links in every ancestor: unknown when one cannot be examined.
LinkAnswer both_link_free(const fs::path& a, const fs::path& b) {
  for (const fs::path* p : {&a, &b}) {
    const LinkAnswer crosses = qmd_path_crosses_symbolic_link(*p);
    if (crosses == LinkAnswer::unknown) return LinkAnswer::unknown;
    if (crosses == LinkAnswer::yes) return LinkAnswer::no;
  }
  return LinkAnswer::yes;
}

bool resolves_exactly_to(const fs::path& path, const fs::path& target) {
  return qmd_paths_resolve_same(path, target) == LinkAnswer::yes;
}

// ---- Phase A: the ownership marker ----------------------------------------------

std::expected<std::optional<std::string>, KnowledgeError> read_owned_target_marker(const fs::path& data_dir) {
  const fs::path path = data_dir / qmd_owned_target_name;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail("QMD ownership marker could not be inspected");
  }
  if (!S_ISREG(st.st_mode)) return fail("QMD ownership marker is unsafe");
  auto handle = open_regular_file(path);
  if (!handle) return fail("QMD ownership marker could not be read");
  std::string bytes;
  std::array<char, 65536> piece{};
  for (;;) {
    const ssize_t n = ::read(handle->get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > mirror_marker_budget)
      return fail("QMD ownership marker could not be read");
    if (n == 0) break;
    bytes.append(piece.data(), static_cast<std::size_t>(n));
  }
  auto owned = owned_target_from_text(bytes);
  if (!owned) return fail("QMD ownership marker was malformed");
  return std::move(owned->target);
}

// ---- Phase B: the registry ------------------------------------------------------

std::expected<std::vector<std::string>, KnowledgeError> listed_names(QmdRegistryBudget& budget) {
  auto listed = run_qmd_registry_command(budget, {"collection", "list"});
  if (!listed) return Fail(std::move(listed.error()));
  if (!listed->success) return fail("QMD registry could not be listed");
  return parse_qmd_collection_list(listed->stdout_text);
}

// Removes one name and says whether `qmd` confirms it gone.
std::expected<bool, KnowledgeError> remove_and_confirm(QmdRegistryBudget& budget, const std::string& name) {
  if (auto removed = run_qmd_registry_command(budget, {"collection", "remove", name}); !removed)
    return Fail(std::move(removed.error()));
  auto shown = run_qmd_registry_command(budget, {"collection", "show", name});
  if (!shown) return Fail(std::move(shown.error()));
  auto listed = run_qmd_registry_command(budget, {"collection", "list"});
  if (!listed) return Fail(std::move(listed.error()));
  if (shown->success || !listed->success) return false;
  auto names = parse_qmd_collection_list(listed->stdout_text);
  return names && !contains(*names, name);
}

std::expected<void, KnowledgeError> retire_registrations(const fs::path& meetings, QmdRegistryBudget& budget,
                                                         const fs::path& mirror, const fs::path& data_dir,
                                                         std::optional<std::string_view> configured) {
  auto owned = read_owned_target_marker(data_dir);
  if (!owned) return Fail(std::move(owned.error()));
  auto listing = list_qmd_collections(budget, configured, mirror, meetings);
  if (!listing) return Fail(std::move(listing.error()));
  std::vector<std::string> removal = listing->mirror_registrations;
  removal.insert(removal.end(), listing->unsafe_registrations.begin(), listing->unsafe_registrations.end());
  if (configured) removal.emplace_back(*configured);
  if (*owned) removal.push_back(**owned);
  sort_unique(removal);
  std::erase_if(removal, [](const std::string& name) { return !qmd_collection_name_is_valid(name); });
  bool all_confirmed = true;
  for (const auto& name : removal) {
    auto confirmed = remove_and_confirm(budget, name);
    if (!confirmed) return Fail(std::move(confirmed.error()));
    all_confirmed = all_confirmed && *confirmed;
  }
  if (!all_confirmed) return fail("one or more unsafe QMD collections could not be confirmed removed");
  auto after = list_qmd_collections(budget, configured, mirror, meetings);
  if (!after) return Fail(std::move(after.error()));
  if (!after->mirror_registrations.empty() || !after->unsafe_registrations.empty() ||
      !after->unverifiable_registrations.empty() || (configured && contains(after->registered, *configured)) ||
      (*owned && contains(after->registered, **owned)))
    return fail("Pellum-owned QMD registrations could not be confirmed disabled");
  return clear_qmd_ownership_marker(data_dir);
}

// ---- Phase C: the plaintext -----------------------------------------------------

bool starts_with_any_mirror_prefix(std::string_view name) {
  return name.starts_with(".qmd-policy-mirror.staging-") || name.starts_with(".qmd-policy-mirror.previous-") ||
         name.starts_with(retired_mirror_prefix);
}

std::expected<std::vector<fs::path>, KnowledgeError> mirror_candidates(const fs::path& mirror, QmdDeadline deadline) {
  std::vector<fs::path> candidates{mirror};
  const fs::path parent = mirror.parent_path();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(parent.c_str()), ::closedir);
  if (!dir) {
    if (errno == ENOENT) return std::vector<fs::path>{};
    return fail("QMD mirror cleanup directory could not be inspected");
  }
  std::size_t read = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return fail("QMD mirror cleanup could not be enumerated");
      break;
    }
    if (++read > qmd_cleanup_listing_budget || Clock::now() >= deadline)
      return fail("QMD mirror cleanup exceeded its enumeration budget");
    const std::string name = base::text::to_valid_utf8(entry->d_name);
    if (!starts_with_any_mirror_prefix(name)) continue;
    if (candidates.size() >= qmd_cleanup_candidate_budget) return fail("QMD mirror cleanup exceeded its candidate budget");
    candidates.push_back(parent / entry->d_name);
  }
  return candidates;
}

std::expected<std::vector<RetainedMirrorDirectory>, KnowledgeError> bind_candidates(const std::vector<fs::path>& candidates,
                                                                                    QmdDeadline deadline) {
  std::vector<RetainedMirrorDirectory> retained;
  std::uint64_t entries = 0, bytes = 0;
  for (const auto& path : candidates) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return fail("QMD mirror plaintext could not be inspected");
    }
    const bool retired = path.filename().string().starts_with(retired_mirror_prefix);
    if (!S_ISDIR(st.st_mode)) return fail("QMD mirror plaintext was not a safe directory");
    auto handle = open_retirement_directory(path);
    if (!handle) return fail("QMD mirror plaintext could not be bound");
    auto inventory = inventory_mirror_root(handle->get(), deadline);
    if (!inventory) return Fail(std::move(inventory.error()));
    entries += inventory->size();
    for (const auto& e : *inventory)
      if (!e.is_directory) bytes += e.size;
    if (entries > qmd_retained_entry_budget) return fail("QMD mirror cleanup exceeded its retained inventory budget");
    if (bytes > qmd_retained_byte_budget) return fail("QMD mirror cleanup exceeded its retained byte budget");
    if (!retired && !verify_mirror_marker(handle->get(), deadline, *inventory))
      return fail("QMD mirror plaintext lacked valid ownership provenance; it was preserved");
    retained.push_back({path, std::move(*handle), std::move(*inventory), deadline, retired});
  }
  return retained;
}

std::expected<void, KnowledgeError> sync_cleanup_directory(const fs::path& parent) {
  if (!full_sync_path(parent)) return fail("QMD mirror cleanup could not be synced");
  return {};
}

std::expected<fs::path, KnowledgeError> claim(const RetainedMirrorDirectory& held) {
  static constexpr char hex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < qmd_claim_attempts; ++attempt) {
    std::array<unsigned char, 16> nonce{};
    if (::getrandom(nonce.data(), nonce.size(), 0) != static_cast<ssize_t>(nonce.size()))
      return fail("QMD retirement claim nonce could not be generated");
    std::string name(retired_mirror_prefix);
    for (unsigned char b : nonce) {
      name.push_back(hex[b >> 4]);
      name.push_back(hex[b & 15]);
    }
    const fs::path target = held.path.parent_path() / name;
    auto moved = storage::policy_fs::move_entry_no_replace(held.path, target);
    if (moved) return target;
    if (moved.error().kind() != IoErrorKind::AlreadyExists) return fail("QMD mirror plaintext could not be atomically claimed");
  }
  return fail("QMD mirror plaintext claim retry budget was exhausted");
}

std::expected<void, KnowledgeError> retire_one(const RetainedMirrorDirectory& held) {
  if (held.retired) {
    if (!reattest_retained_directory(held, held.path)) return fail("QMD retirement residue could not be re-attested");
    if (!reattest_retained_directory(held, held.path) || !retirement_receipt_is_exact(held.handle.get()) ||
        !retired_residue_is_valid(held.handle.get(), held.deadline))
      return fail("QMD retirement residue lacked valid ownership provenance");
    return {};
  }
  auto target = claim(held);
  if (!target) return Fail(std::move(target.error()));
  if (!reattest_retained_directory(held, *target) || !reattest_retained_directory(held, *target))
    return fail("QMD mirror plaintext changed before cleanup; replacement was preserved");
  auto marker = verify_mirror_marker(held.handle.get(), held.deadline, held.inventory);
  if (!marker) return Fail(std::move(marker.error()));
  if (auto receipt = write_retirement_receipt(held, *marker, *target); !receipt) return receipt;
  return sync_cleanup_directory(held.path.parent_path());
}

std::expected<void, KnowledgeError> retire_plaintext(const fs::path& mirror, QmdDeadline deadline) {
  if (!mirror.has_parent_path() || mirror.parent_path() == mirror) return fail("QMD mirror has no parent directory");
  auto candidates = mirror_candidates(mirror, deadline);
  if (!candidates) return Fail(std::move(candidates.error()));
  if (candidates->empty()) return {};
  auto retained = bind_candidates(*candidates, deadline);
  if (!retained) return Fail(std::move(retained.error()));
  for (const auto& held : *retained)
    if (auto done = retire_one(held); !done) return done;
  return sync_cleanup_directory(mirror.parent_path());
}

std::expected<Handle, KnowledgeError> duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return fail("duplicate failed");
  return Handle(copy);
}

std::expected<std::string, KnowledgeError> read_receipt(int directory) {
  Handle file(::openat(directory, std::string(retirement_receipt_name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return fail("receipt unreadable");
  struct stat st{};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("receipt unreadable");
  std::string bytes(retirement_receipt.size() + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("receipt unreadable");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::expected<void, KnowledgeError> persist_receipt(int directory) {
  auto dir = duplicate(directory);
  if (!dir) return fail("QMD retirement receipt could not be created");
  Handle file(::openat(dir->get(), std::string(retirement_receipt_name).c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return fail("QMD retirement receipt could not be created");
  if (::fchmod(file.get(), 0600) != 0) return fail("QMD retirement receipt permissions failed");
  std::string_view rest = retirement_receipt;
  while (!rest.empty()) {
    const ssize_t n = ::write(file.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("QMD retirement receipt could not be persisted");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!full_sync_fd(file.get()) || !full_sync_fd(dir->get())) return fail("QMD retirement receipt could not be persisted");
  return {};
}

}  // namespace

// ---- Listing and path tests -----------------------------------------------------

std::expected<QmdRegistryListing, KnowledgeError> list_qmd_collections(QmdRegistryBudget& budget,
                                                                   std::optional<std::string_view> configured,
                                                                   const fs::path& mirror, const fs::path& meetings) {
  auto names = listed_names(budget);
  if (!names) return Fail(std::move(names.error()));
  QmdRegistryListing listing;
  for (const auto& name : *names) {
    listing.registered.push_back(name);
    // A name that could read as an option never reaches `qmd`; unproven, it keeps the
    // registry from counting as disabled.
    if (!qmd_collection_name_is_valid(name)) {
      listing.unverifiable_registrations.push_back(name);
      continue;
    }
    auto shown = run_qmd_registry_command(budget, {"collection", "show", name});
    if (!shown) return Fail(std::move(shown.error()));
    const bool is_configured = configured && name == *configured;
    const auto path = shown->success ? parse_qmd_collection_path(shown->stdout_text) : std::nullopt;
    if (!path)
      (is_configured ? listing.unsafe_registrations : listing.unverifiable_registrations).push_back(name);
    else if (qmd_path_is_exact_policy_mirror(*path, mirror))
      listing.mirror_registrations.push_back(name);
    else if (resolves_exactly_to(*path, meetings) || is_configured)
      listing.unsafe_registrations.push_back(name);
    else if (qmd_path_is_uninspectable(*path))
      listing.unverifiable_registrations.push_back(name);
  }
  for (auto* list : {&listing.registered, &listing.mirror_registrations, &listing.unsafe_registrations,
                     &listing.unverifiable_registrations})
    sort_unique(*list);
  return listing;
}

// Linux has no system links under /var, /tmp or /etc to forgive, so paths are taken as
// they are written.
LinkAnswer qmd_path_crosses_symbolic_link(const fs::path& path) {
  if (path.empty() || path.is_relative()) return LinkAnswer::yes;
  fs::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    struct stat st{};
    if (::lstat(prefix.c_str(), &st) != 0) return LinkAnswer::unknown;
    if (S_ISLNK(st.st_mode)) return LinkAnswer::yes;
  }
  return LinkAnswer::no;
}

bool qmd_path_is_uninspectable(const fs::path& path) {
  return qmd_path_crosses_symbolic_link(path) != LinkAnswer::no || holds_nul(path) || !real_path(path);
}

fs::path qmd_normalized_path(const fs::path& path) { return path; }

LinkAnswer qmd_paths_resolve_same(const fs::path& a, const fs::path& b) {
  if (const LinkAnswer free = both_link_free(a, b); free != LinkAnswer::yes) return free;
  if (holds_nul(a) || holds_nul(b)) return LinkAnswer::unknown;
  const auto real_a = real_path(a);
  if (!real_a) return LinkAnswer::unknown;
  const auto real_b = real_path(b);
  if (!real_b) return LinkAnswer::unknown;
  const auto again = real_path(a);
  if (!again) return LinkAnswer::unknown;
  if (!same_path(*real_a, *real_b) || !same_path(*again, *real_a)) return LinkAnswer::no;
  // Tested again after resolving: a link swapped in meanwhile must not pass.
  return both_link_free(a, b);
}

LinkAnswer qmd_paths_match_exactly(const fs::path& a, const fs::path& b) {
  if (!same_path(qmd_normalized_path(a), qmd_normalized_path(b))) return LinkAnswer::no;
  return qmd_paths_resolve_same(a, b);
}

bool qmd_path_is_exact_policy_mirror(const fs::path& path, const fs::path& mirror) {
  const auto canonical = real_path(mirror);
  return canonical && !holds_nul(mirror) && qmd_paths_match_exactly(path, *canonical) == LinkAnswer::yes;
}

bool qmd_path_is_exact_policy_mirror(const fs::path& path) {
  return qmd_path_is_exact_policy_mirror(path, base::data_dir() / qmd_mirror_name);
}

std::expected<void, KnowledgeError> clear_qmd_ownership_marker(const fs::path& data_dir) {
  const fs::path path = data_dir / qmd_owned_target_name;
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return fail("QMD ownership marker could not be cleared");
  }
  if (!full_sync_path(data_dir)) return fail("QMD ownership marker cleanup could not be synced");
  return {};
}

// ---- Retired directories --------------------------------------------------------

std::expected<Handle, IoError> open_retirement_directory(const fs::path& path) {
  Handle handle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!handle) {
    if (errno == ENOTDIR || errno == ELOOP)
      return std::unexpected(IoError(IoErrorKind::NotADirectory, "QMD retirement candidate is not a directory"));
    return std::unexpected(IoError::from_errno(errno));
  }
  return handle;
}

bool directory_at_path_is(int handle, const fs::path& path) {
  auto reopened = open_retirement_directory(path);
  if (!reopened) return false;
  const auto a = fd_identity(handle), b = fd_identity(reopened->get());
  return a && b && a->device == b->device && a->inode == b->inode;
}

bool reattest_retained_directory(const RetainedMirrorDirectory& retained, const fs::path& path) {
  if (!directory_at_path_is(retained.handle.get(), path)) return false;
  auto fresh = inventory_mirror_root(retained.handle.get(), retained.deadline);
  return fresh && *fresh == retained.inventory;
}

bool retirement_receipt_is_exact(int directory) {
  auto bytes = read_receipt(directory);
  return bytes && *bytes == retirement_receipt;
}

bool retired_residue_is_valid(int directory, QmdDeadline deadline) {
  auto inventory = inventory_mirror_root(directory, deadline);
  if (!inventory || !verify_mirror_marker(directory, deadline, *inventory)) return false;
  const auto receipt_revision = source_revision(retirement_receipt);
  const auto* receipt = find_inventory_entry(*inventory, retirement_receipt_name);
  if (!receipt || receipt->is_directory || receipt->size != retirement_receipt.size() || !receipt_revision ||
      receipt->digest != *receipt_revision)
    return false;
  return std::all_of(inventory->begin(), inventory->end(),
                     [](const auto& e) { return e.is_directory || (e.links == 1 && e.digest); });
}

std::expected<void, KnowledgeError> write_retirement_receipt(const RetainedMirrorDirectory& claimed,
                                                             const QmdMirrorMarker& marker, const fs::path& new_path) {
  std::vector<std::string> files;
  for (const auto& [key, revision] : marker.sources) {
    auto path = validate_marker_source_path(key);
    if (!path) return Fail(std::move(path.error()));
    files.push_back(std::move(*path));
  }
  std::sort(files.begin(), files.end());
  files.emplace_back(mirror_marker_name);
  for (const auto& file : files) {
    const auto* entry = find_inventory_entry(claimed.inventory, file);
    if (!entry || entry->is_directory) return fail("QMD mirror plaintext file was not inventoried");
    auto bytes = cleanup_mirror_file(claimed.handle.get(), claimed.deadline, file, claimed.inventory, entry->size);
    if (!bytes) return Fail(std::move(bytes.error()));
  }
  auto again = inventory_mirror_root(claimed.handle.get(), claimed.deadline);
  if (!again) return Fail(std::move(again.error()));
  if (*again != claimed.inventory || !directory_at_path_is(claimed.handle.get(), new_path))
    return fail("QMD mirror plaintext changed during cleanup; replacement was preserved");
  if (auto persisted = persist_receipt(claimed.handle.get()); !persisted) return persisted;

  constexpr std::string_view unverified = "QMD retirement receipt could not be verified";
  auto dir = duplicate(claimed.handle.get());
  if (!dir) return fail(unverified);
  auto after = inventory_mirror_root(dir->get(), claimed.deadline);
  if (!after) return Fail(std::move(after.error()));
  const bool kept = after->size() == claimed.inventory.size() + 1 &&
                    std::all_of(claimed.inventory.begin(), claimed.inventory.end(), [&](const auto& e) {
                      const auto* now = find_inventory_entry(*after, e.path);
                      return now && *now == e;
                    });
  if (!kept || !directory_at_path_is(dir->get(), new_path) || !retirement_receipt_is_exact(dir->get()) ||
      !retired_residue_is_valid(dir->get(), claimed.deadline))
    return fail(unverified);
  return {};
}

// ---- The refresh ----------------------------------------------------------------

std::expected<void, KnowledgeError> retire_qmd_mirror(const fs::path& meetings, QmdRegistryBudget& budget,
                                                      const fs::path& mirror, const fs::path& data_dir,
                                                      std::optional<std::string_view> configured) {
  auto registry = retire_registrations(meetings, budget, mirror, data_dir, configured);
  auto plaintext = retire_plaintext(mirror, budget.deadline);
  if (!registry) return registry;
  return plaintext;
}

std::string refresh_qmd_collection(const config::Config& config) {
  const auto& configured = config.search.qmd_collection;
  if (!configured) return "no QMD collection is configured";
  const QmdDeadline deadline = Clock::now() + qmd_retirement_deadline;
  const fs::path data_dir = base::data_dir();
  auto lease = acquire_qmd_policy_lock(data_dir, deadline);
  if (!lease) return "QMD policy lock failed";
  QmdRegistryBudget budget{deadline, 0, SystemQmdRunner{}, false};
  auto retired = retire_qmd_mirror(config.output_dir, budget, data_dir / qmd_mirror_name, data_dir,
                                   std::string_view(*configured));
  if (!retired) return retired.error().text();
  return std::string(qmd_disabled_message);
}

}  // namespace orvane::knowledge
