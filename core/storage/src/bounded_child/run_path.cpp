// The run path of a worker snapshot. A snapshot is started as /proc/self/fd/N, so the
// loader resolves its `$ORIGIN` there and finds none of the libraries an installed
// program keeps beside itself (`$ORIGIN/../lib/pellum`). Its own run path, read from
// the ELF file and resolved against the folder it was bound from, is what the child is
// given as its library path instead.
#include <elf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bounded_child/snapshot.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::storage::bounded_child {

namespace fs = std::filesystem;

namespace {

// Bounds on what a sane program holds; anything past them has no run path to us.
constexpr std::size_t most_program_headers = 256;
constexpr std::size_t most_dynamic_bytes = 64u << 10;
constexpr std::size_t most_run_path_bytes = 4096;

template <class T>
bool read_exact(int fd, T* into, std::size_t count, std::uint64_t offset) {
  const std::size_t bytes = sizeof(T) * count;
  auto n = storage::policy_fs::read_at(fd, reinterpret_cast<char*>(into), bytes, offset);
  return n && *n == bytes;
}

// The file offset of virtual address `address`, through the segment that loads it.
std::optional<std::uint64_t> file_offset(const std::vector<Elf64_Phdr>& headers, std::uint64_t address) {
  for (const auto& h : headers)
    if (h.p_type == PT_LOAD && address >= h.p_vaddr && address - h.p_vaddr < h.p_filesz)
      return h.p_offset + (address - h.p_vaddr);
  return std::nullopt;
}

// DT_RUNPATH, else DT_RPATH, of a 64-bit ELF file; empty when it has neither.
std::string raw_run_path(int fd) {
  Elf64_Ehdr header{};
  if (!read_exact(fd, &header, 1, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) ||
      header.e_phnum > most_program_headers)
    return {};
  std::vector<Elf64_Phdr> headers(header.e_phnum);
  if (!read_exact(fd, headers.data(), headers.size(), header.e_phoff)) return {};
  const Elf64_Phdr* dynamic = nullptr;
  for (const auto& h : headers)
    if (h.p_type == PT_DYNAMIC) dynamic = &h;
  if (dynamic == nullptr || dynamic->p_filesz > most_dynamic_bytes) return {};
  std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
  if (!read_exact(fd, entries.data(), entries.size(), dynamic->p_offset)) return {};
  std::optional<std::uint64_t> strings, size, run_path, rpath;
  for (const auto& e : entries) {
    if (e.d_tag == DT_NULL) break;
    if (e.d_tag == DT_STRTAB) strings = e.d_un.d_ptr;
    if (e.d_tag == DT_STRSZ) size = e.d_un.d_val;
    if (e.d_tag == DT_RUNPATH) run_path = e.d_un.d_val;
    if (e.d_tag == DT_RPATH) rpath = e.d_un.d_val;
  }
  const auto at = run_path ? run_path : rpath;
  if (!strings || !size || !at || *at >= *size) return {};
  const auto table = file_offset(headers, *strings);
  if (!table) return {};
  std::array<char, most_run_path_bytes> text{};
  const auto wanted = std::min<std::uint64_t>(text.size(), *size - *at);
  auto n = storage::policy_fs::read_at(fd, text.data(), wanted, *table + *at);
  if (!n) return {};
  const auto end = std::find(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(*n), '\0');
  if (end == text.begin() + static_cast<std::ptrdiff_t>(*n)) return {};  // cut off: not a run path we can trust
  return std::string(text.begin(), end);
}

// `$ORIGIN` and `${ORIGIN}` replaced by `origin`; nothing for an entry with another
// loader token or one that is not absolute once resolved.
std::optional<std::string> resolve_entry(std::string entry, const std::string& origin) {
  for (std::string_view token : {"${ORIGIN}", "$ORIGIN"})
    for (auto at = entry.find(token); at != std::string::npos; at = entry.find(token, at + origin.size()))
      entry.replace(at, token.size(), origin);
  if (entry.find('$') != std::string::npos || !entry.starts_with('/')) return std::nullopt;
  return entry;
}

}  // namespace

std::string snapshot_library_path(int fd, const fs::path& bound_from) {
  std::error_code ec;
  const auto folder = fs::weakly_canonical(bound_from.parent_path(), ec);
  if (ec) return {};
  std::string resolved;
  const std::string run_path = raw_run_path(fd);
  std::string_view rest = run_path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (auto entry = resolve_entry(std::string(rest.substr(0, colon)), folder.native())) {
      if (!resolved.empty()) resolved += ':';
      resolved += *entry;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return resolved;
}

}  // namespace orvane::storage::bounded_child
