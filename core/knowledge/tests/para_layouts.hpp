// Person generations, tombstones and journal records as the PARA recovery tests lay
// them out on disk: a people folder and a private namespace in a fresh folder, and
// proofs computed from the bytes the test wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orvane/knowledge/para_slots.hpp"
#include "para_generation.hpp"
#include "para_journal.hpp"
#include "scratch.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::knowledge::para_layouts {

namespace fs = std::filesystem;

// A generation's two members; no summary writes items.json alone.
struct Generation {
  std::string items;
  std::optional<std::string> summary;
  bool operator==(const Generation&) const = default;
};

inline ParaGenerationProof proof_of(const Generation& g) {
  std::set<std::string> names = {"items.json"};
  if (g.summary) names.insert("summary.md");
  return generation_proof_of(names, g.items, g.summary).value();
}

inline void write_generation(const fs::path& dir, const Generation& g) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  test::write(dir / "items.json", g.items);
  if (g.summary) test::write(dir / "summary.md", *g.summary);
}

inline std::string listing(const fs::path& dir) {
  std::string text;
  for (const auto& name : test::entries(dir)) {
    std::error_code ec;
    const auto size = fs::is_regular_file(dir / name, ec) ? fs::file_size(dir / name, ec) : 0;
    text += name + "=" + std::to_string(size) + " ";
  }
  return text;
}

// What a folder holds, names and sizes, so a test can prove a run changed nothing.
inline std::string snapshot(const fs::path& root) {
  std::string text;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    const auto& path = it->path();
    text += fs::relative(path, root).string();
    if (fs::is_regular_file(fs::symlink_status(path))) text += "=" + test::read(path);
    text += "\n";
  }
  return text;
}

struct Layout {
  Layout() {
    fs::create_directories(people());
    fs::create_directories(space());
    fs::permissions(space(), fs::perms::owner_all);
  }
  fs::path people() const { return dir.path() / "kb" / "areas" / "people"; }
  fs::path space() const { return dir.path() / "ns"; }
  fs::path person(std::string_view name = "ann") const { return people() / name; }

  orvane::test_support::TempDir dir;
};

}  // namespace orvane::knowledge::para_layouts
