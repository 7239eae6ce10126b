#include "orvane/note/artifact_paths.hpp"

#include <algorithm>
#include <string>

#include "orvane/base/text/utf8.hpp"

namespace orvane::note {
namespace fs = std::filesystem;

namespace {

// The file name without its last extension; a leading-dot name with no other dot is
// its own stem.
std::string stem_of(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The path with its extension set: replaced, or added when it has none.
fs::path with_extension(const fs::path& path, const char* extension) {
  fs::path out = path;
  out.replace_extension(extension);
  return out;
}

}  // namespace

std::optional<std::pair<fs::path, fs::path>> stem_paths_for(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const std::string name = path.filename().string();
  if (name == "..") return std::nullopt;
  const std::string stem = stem_of(name);
  if (!base::text::valid_utf8(stem)) return std::nullopt;
  const fs::path parent = path.parent_path();  // empty for a bare name: its siblings
  return std::pair{parent / (stem + ".voice.wav"), parent / (stem + ".system.wav")};
}

void push_unique_path(std::vector<fs::path>& paths, const fs::path& path) {
  // fs::path equality compares component by component.
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

std::vector<fs::path> meeting_audio_artifact_paths(const fs::path& path) {
  std::vector<fs::path> out;
  for (const char* extension : {".wav", ".mov"}) {
    const fs::path recording = with_extension(path, extension);
    push_unique_path(out, recording);
    if (auto stems = stem_paths_for(recording)) {
      push_unique_path(out, stems->first);
      push_unique_path(out, stems->second);
    }
  }
  push_unique_path(out, meeting_embeddings_sidecar_path(path));
  return out;
}

std::filesystem::path meeting_embeddings_sidecar_path(const std::filesystem::path& note) {
  std::string name = note.filename().string();
  while (name.ends_with(".md")) name.resize(name.size() - 3);
  const std::filesystem::path dir = note.has_parent_path() ? note.parent_path() : std::filesystem::path(".");
  return dir / ("." + name + ".embeddings");
}

}  // namespace orvane::note
