// A program's copy, with the libraries its run path names, in a fresh folder every user
// may enter. A test that drops root to another user ("nobody") cannot count on that
// user reaching the build tree: the clone may lie below a private folder (root's own
// home is 0700), and the child would then end at exec with 127.
#pragma once

#include <elf.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orvane/test_support/env.hpp"

namespace orvane::test_support {

// The folders an ELF program's run path names (DT_RUNPATH, or the older DT_RPATH); none
// for a static program or a file that is not a 64-bit ELF.
inline std::vector<std::filesystem::path> run_path_of(const std::filesystem::path& program) {
  const std::string image = read_text(program);
  std::vector<std::filesystem::path> out;
  if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
      image[EI_CLASS] != ELFCLASS64)
    return out;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  const auto section = [&](std::size_t i) {
    Elf64_Shdr s{};
    const std::size_t at = header.e_shoff + i * sizeof s;
    if (i < header.e_shnum && at + sizeof s <= image.size()) std::memcpy(&s, image.data() + at, sizeof s);
    return s;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr dynamic = section(i);
    if (dynamic.sh_type != SHT_DYNAMIC) continue;
    const Elf64_Shdr strings = section(dynamic.sh_link);
    for (std::size_t at = dynamic.sh_offset; at + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size &&
                                             at + sizeof(Elf64_Dyn) <= image.size();
         at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      std::memcpy(&entry, image.data() + at, sizeof entry);
      if (entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH) continue;
      const std::size_t text = strings.sh_offset + entry.d_un.d_val;
      if (text >= image.size()) continue;
      std::string_view list(image.c_str() + text);
      for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start) out.emplace_back(list.substr(start, end - start));
        start = end + 1;
      }
    }
  }
  return out;
}

class ReachableProgram {
 public:
  explicit ReachableProgram(const std::filesystem::path& program) {
    namespace fs = std::filesystem;
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    path_ = dir_.path() / program.filename();
    place(program, path_);
    for (const fs::path& named : run_path_of(program)) {
      // An installed program's run path is its own folder's ("$ORIGIN/../lib/pellum").
      std::string folder = named.string();
      for (const std::string_view origin : {"${ORIGIN}", "$ORIGIN"})
        if (folder.starts_with(origin)) folder = program.parent_path().string() + folder.substr(origin.size());
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::path to = libraries() / entry.path().filename();
        fs::create_directories(libraries());
        if (entry.is_symlink())
          fs::copy_symlink(entry.path(), to);
        else if (entry.is_regular_file())
          place(entry.path(), to);
      }
    }
  }
  ReachableProgram(const ReachableProgram&) = delete;
  ReachableProgram& operator=(const ReachableProgram&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The LD_LIBRARY_PATH the copy needs, or "" when its program names no run path.
  std::string library_path() const { return std::filesystem::exists(libraries()) ? libraries().string() : ""; }

 private:
  std::filesystem::path libraries() const { return dir_.path() / "lib"; }

  // A hard link where the folders share a file system; else a copy.
  static void place(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::create_hard_link(from, to, ec);
    if (ec) std::filesystem::copy_file(from, to);
  }

  TempDir dir_;
  std::filesystem::path path_;
};

}  // namespace orvane::test_support
