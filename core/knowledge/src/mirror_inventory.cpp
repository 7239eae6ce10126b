#include "orvane/knowledge/mirror_inventory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <set>

#include <openssl/evp.h>

#include "orvane/knowledge/file_primitives.hpp"

namespace orvane::knowledge {

namespace {

using Fail = std::unexpected<KnowledgeError>;

Fail fail(std::string_view message) { return knowledge_error(std::string(message)); }

bool past(QmdDeadline deadline) { return std::chrono::steady_clock::now() >= deadline; }

constexpr std::string_view time_budget = "QMD mirror plaintext cleanup exceeded its time budget";

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Component by component, so "a/b" sorts before "a-b" as a directory's contents should.
bool path_less(std::string_view a, std::string_view b) {
  const auto ca = components(a), cb = components(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

std::string join(std::string_view parent, std::string_view name) {
  return parent.empty() ? std::string(name) : std::string(parent) + "/" + std::string(name);
}

std::expected<std::vector<std::string>, KnowledgeError> list_names(int dir, MirrorInventoryBudget& budget) {
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return fail("QMD mirror plaintext could not be enumerated");
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(copy), ::closedir);
  if (!stream) {
    ::close(copy);
    return fail("QMD mirror plaintext could not be enumerated");
  }
  ::rewinddir(stream.get());
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (!entry) {
      if (errno != 0) return fail("QMD mirror plaintext could not be enumerated");
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (past(budget.deadline)) return fail(time_budget);
    if (++budget.entries > mirror_entry_budget) return fail("QMD mirror plaintext exceeded the safe cleanup entry budget");
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<MirrorInventoryEntry, KnowledgeError> capture_inventory_entry(std::string path, bool directory,
                                                                        Handle handle,
                                                                        MirrorInventoryBudget& budget) {
  struct stat first{};
  if (::fstat(handle.get(), &first) != 0) return fail("QMD mirror plaintext could not be inspected");
  if ((directory && !S_ISDIR(first.st_mode)) || (!directory && !S_ISREG(first.st_mode)))
    return fail("QMD mirror plaintext entry changed type");
  const auto identity = fd_identity(handle.get());
  if (!identity) return fail("QMD mirror plaintext identity could not be inspected");
  MirrorInventoryEntry entry{std::move(path), std::nullopt, identity->device, identity->inode, identity->links,
                             static_cast<std::uint64_t>(first.st_size), directory};
  if (directory) return entry;
  const std::uint64_t bound = entry.path == mirror_marker_name ? mirror_marker_budget : mirror_file_budget;
  if (entry.links != 1 || entry.size > bound) return fail("QMD mirror plaintext file was not uniquely bounded");
  auto once = hash_inventoried_file(handle.get(), budget);
  if (!once) return Fail(std::move(once.error()));
  auto twice = hash_inventoried_file(handle.get(), budget);
  if (!twice) return Fail(std::move(twice.error()));
  struct stat again{};
  const bool size_kept = ::fstat(handle.get(), &again) == 0 && static_cast<std::uint64_t>(again.st_size) == entry.size;
  const auto later = fd_identity(handle.get());
  if (!later) return fail("QMD mirror plaintext identity could not be inspected");
  if (once->first != twice->first || once->second != entry.size || twice->second != entry.size || !size_kept ||
      later->device != entry.device || later->inode != entry.inode || later->links != 1)
    return fail("QMD mirror plaintext changed while it was inventoried");
  entry.digest = std::move(once->first);
  return entry;
}

std::expected<void, KnowledgeError> inventory_mirror_plaintext(int dir, const std::string& relative, int depth,
                                                           MirrorInventory& entries, MirrorInventoryBudget& budget) {
  if (depth >= mirror_depth_budget) return fail("QMD mirror plaintext exceeded the safe cleanup depth");
  if (past(budget.deadline)) return fail(time_budget);
  auto names = list_names(dir, budget);
  if (!names) return Fail(std::move(names.error()));
  for (const auto& name : *names) {
    std::string path = join(relative, name);
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail("QMD mirror plaintext could not be inspected");
    if (S_ISLNK(st.st_mode)) return fail("QMD mirror plaintext contained a symbolic link");
    if (S_ISREG(st.st_mode)) {
      Handle file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
      if (!file) return fail("QMD mirror plaintext file could not be opened safely");
      auto entry = capture_inventory_entry(std::move(path), false, std::move(file), budget);
      if (!entry) return Fail(std::move(entry.error()));
      entries.push_back(std::move(*entry));
    } else if (S_ISDIR(st.st_mode)) {
      Handle sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return fail("QMD mirror plaintext directory could not be opened safely");
      auto copy = sub.try_clone();
      if (!copy) return fail("QMD mirror plaintext directory could not be inspected");
      auto entry = capture_inventory_entry(path, true, std::move(*copy), budget);
      if (!entry) return Fail(std::move(entry.error()));
      entries.push_back(std::move(*entry));
      if (auto inner = inventory_mirror_plaintext(sub.get(), path, depth + 1, entries, budget); !inner) return inner;
    } else {
      return fail("QMD mirror plaintext contained an unsupported entry");
    }
  }
  return {};
}

}  // namespace

std::expected<MirrorInventory, KnowledgeError> inventory_mirror_root(int root, QmdDeadline deadline) {
  const int copy = ::fcntl(root, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return fail("QMD mirror plaintext root could not be inspected");
  Handle held(copy);
  MirrorInventoryBudget budget{0, 0, deadline};
  MirrorInventory entries;
  if (auto done = inventory_mirror_plaintext(held.get(), "", 0, entries, budget); !done) return Fail(std::move(done.error()));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return path_less(a.path, b.path); });
  return entries;
}

const MirrorInventoryEntry* find_inventory_entry(const MirrorInventory& inventory, std::string_view path) {
  const auto it = std::lower_bound(inventory.begin(), inventory.end(), path,
                                   [](const MirrorInventoryEntry& e, std::string_view p) { return path_less(e.path, p); });
  if (it == inventory.end() || components(it->path) != components(path)) return nullptr;
  return &*it;
}

std::expected<std::pair<std::string, std::uint64_t>, KnowledgeError> hash_inventoried_file(int fd,
                                                                                       MirrorInventoryBudget& budget) {
  const auto unhashed = [] { return fail("QMD mirror plaintext file could not be hashed"); };
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  constexpr std::string_view tag("orvane-source-revision\0", 23);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), tag.data(), tag.size()) != 1)
    return unhashed();
  std::vector<char> piece(file_chunk_size);
  std::uint64_t read_total = 0;
  for (;;) {
    if (past(budget.deadline)) return fail(time_budget);
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(read_total));
    if (n < 0) {
      if (errno == EINTR) continue;
      return unhashed();
    }
    if (n == 0) break;
    const auto got = static_cast<std::uint64_t>(n);
    // budget.bytes never passes the budget, so the subtraction cannot wrap.
    if (got > mirror_hashed_byte_budget - budget.bytes)
      return fail("QMD mirror plaintext exceeded the safe cleanup byte budget");
    budget.bytes += got;
    read_total += got;
    if (read_total > mirror_file_budget) return fail("QMD mirror plaintext file exceeded its byte budget");
    if (EVP_DigestUpdate(ctx.get(), piece.data(), got) != 1) return unhashed();
  }
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) return unhashed();
  static constexpr char hex[] = "0123456789abcdef";
  std::string revision = "sha256:";
  for (unsigned char b : digest) {
    revision.push_back(hex[b >> 4]);
    revision.push_back(hex[b & 15]);
  }
  return std::pair{std::move(revision), read_total};
}

std::expected<std::string, KnowledgeError> cleanup_mirror_file(int root, QmdDeadline deadline, std::string_view path,
                                                               const MirrorInventory& inventory,
                                                               std::uint64_t byte_budget) {
  const auto* file = find_inventory_entry(inventory, path);
  if (!file || file->is_directory) return fail("QMD mirror plaintext file was not inventoried");
  if (file->size > byte_budget) return fail("QMD mirror plaintext file exceeded its byte budget");
  const auto parts = components(path);
  if (parts.empty() || std::any_of(parts.begin(), parts.end(), [](auto p) { return p == "." || p == ".."; }))
    return fail("QMD mirror plaintext path was invalid");
  const int copy = ::fcntl(root, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return fail("QMD mirror plaintext root capability was unavailable");
  Handle current(copy);
  std::string partial;
  constexpr std::string_view parent_changed = "QMD mirror plaintext parent changed during cleanup";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    partial = join(partial, parts[i]);
    const auto* expected = find_inventory_entry(inventory, partial);
    if (!expected || !expected->is_directory) return fail("QMD mirror plaintext parent was not inventoried");
    Handle next(::openat(current.get(), std::string(parts[i]).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return fail(parent_changed);
    const auto identity = fd_identity(next.get());
    if (!identity) return fail("QMD mirror plaintext parent identity was unavailable");
    if (identity->device != expected->device || identity->inode != expected->inode || identity->links != expected->links)
      return fail(parent_changed);
    current = std::move(next);
  }
  constexpr std::string_view changed = "QMD mirror plaintext file changed during cleanup";
  Handle handle(::openat(current.get(), std::string(parts.back()).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!handle) return fail(changed);
  struct stat st{};
  if (::fstat(handle.get(), &st) != 0) return fail(changed);
  const auto identity = fd_identity(handle.get());
  if (!identity) return fail("QMD mirror plaintext file identity was unavailable");
  if (!S_ISREG(st.st_mode) || identity->device != file->device || identity->inode != file->inode ||
      static_cast<std::uint64_t>(st.st_size) != file->size || identity->links != 1 || file->links != 1)
    return fail(changed);
  std::string bytes;
  try {
    bytes.reserve(file->size);
  } catch (const std::bad_alloc&) {
    return fail("QMD mirror plaintext allocation failed");
  }
  std::vector<char> piece(file_chunk_size);
  for (;;) {
    if (past(deadline)) return fail(time_budget);
    const ssize_t n = ::pread(handle.get(), piece.data(), piece.size(), static_cast<off_t>(bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(changed);
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > file->size) return fail(changed);
    bytes.append(piece.data(), static_cast<std::size_t>(n));
  }
  auto revision = source_revision(bytes);
  struct stat after{};
  const auto later = fd_identity(handle.get());
  if (bytes.size() != file->size || !revision || *revision != file->digest || ::fstat(handle.get(), &after) != 0 ||
      !later || later->device != file->device || later->inode != file->inode || later->links != 1 ||
      static_cast<std::uint64_t>(after.st_size) != file->size)
    return fail(changed);
  return bytes;
}

std::expected<std::string, KnowledgeError> validate_marker_source_path(std::string_view path) {
  const auto invalid = [] { return fail("QMD mirror ownership marker contained an invalid source path"); };
  if (path.empty() || path.find('\\') != std::string_view::npos || path.front() == '/') return invalid();
  std::vector<std::string_view> kept;
  bool first = true;
  for (std::string_view part : components(path)) {
    if (part == "..") return invalid();
    if (part == ".") {
      if (first) return invalid();
      continue;  // an inner "." names nothing
    }
    first = false;
    kept.push_back(part);
  }
  if (kept.empty() || path.back() == '/') return invalid();
  const std::string_view last = kept.back();
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || last.substr(dot + 1) != "md") return invalid();
  std::string out;
  for (auto part : kept) out = join(out, part);
  return out;
}

std::expected<QmdMirrorMarker, KnowledgeError> verify_mirror_marker(int root, QmdDeadline deadline,
                                                                const MirrorInventory& inventory) {
  constexpr std::string_view unproven = "QMD mirror plaintext lacked valid ownership provenance";
  constexpr std::string_view incomplete = "QMD mirror ownership marker was incomplete";
  const auto* marker_entry = find_inventory_entry(inventory, mirror_marker_name);
  if (!marker_entry || marker_entry->is_directory) return fail(unproven);
  if (marker_entry->size > mirror_marker_budget) return fail("QMD mirror ownership marker exceeded its byte budget");
  auto bytes = cleanup_mirror_file(root, deadline, mirror_marker_name, inventory, mirror_marker_budget);
  if (!bytes) return Fail(std::move(bytes.error()));
  auto marker = read_mirror_marker(*bytes);
  if (!marker || marker->schema != 2 || marker->source != "configured-meeting-corpus" ||
      marker->policy != "normal-only-strict-frontmatter-no-links" || marker->sources.size() > mirror_marker_source_budget)
    return fail(unproven);
  std::set<std::string> files{std::string(mirror_marker_name)}, directories;
  for (const auto& [key, revision] : marker->sources) {
    auto path = validate_marker_source_path(key);
    if (!path) return Fail(std::move(path.error()));
    const auto* entry = find_inventory_entry(inventory, *path);
    if (!entry || entry->is_directory) return fail(incomplete);
    if (!entry->digest || *entry->digest != revision) return fail("QMD mirror ownership marker did not match plaintext bytes");
    if (!files.insert(*path).second) return fail("QMD mirror ownership marker duplicated a source");
    for (auto slash = path->rfind('/'); slash != std::string::npos; slash = path->rfind('/', slash - 1)) {
      directories.insert(path->substr(0, slash));
      if (slash == 0) break;
    }
  }
  std::set<std::string> seen_files, seen_directories;
  for (const auto& entry : inventory) {
    if (entry.is_directory)
      seen_directories.insert(entry.path);
    else if (entry.path != retirement_receipt_name)
      seen_files.insert(entry.path);
  }
  if (seen_files != files || seen_directories != directories) return fail(incomplete);
  return std::move(*marker);
}

}  // namespace orvane::knowledge
