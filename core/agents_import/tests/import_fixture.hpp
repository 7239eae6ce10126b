// What the import preview and apply tests share: a meetings folder and export files in
// a temporary folder, CSV rows of Granola's export, and hand-written library notes.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::agents_import::import_fixture {

namespace fs = std::filesystem;

inline const std::string header = "document_id,document_title,document_created,summary,notes,transcript\n";

inline std::string row(const std::string& id, const std::string& title, const std::string& created,
                       const std::string& notes = "some notes") {
  return id + "," + title + "," + created + ",," + notes + ",\n";
}

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every file below the folder with its bytes, to prove that nothing changed.
inline std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) out.emplace_back(entry.path().string(), test_support::read_text(entry.path()));
  std::ranges::sort(out);
  return out;
}

struct Library {
  test_support::TempDir dir;
  test_support::ScopedTz tz{"UTC"};
  config::Config config;

  Library() { config.output_dir = dir.path() / "meetings"; }
  fs::path meetings() const { return config.output_dir; }
  fs::path export_file(const std::string& name, const std::string& text) const {
    fs::path path = dir.path() / "exports" / name;
    write_file(path, text);
    return path;
  }
};

}  // namespace orvane::agents_import::import_fixture
