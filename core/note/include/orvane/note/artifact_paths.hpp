// Where a recording's audio lives beside its note. Pure path computations: nothing
// here touches the file system, so files that do not exist are named all the same.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::note {

// The two per-source stems of a recording: "<stem>.voice.wav" and "<stem>.system.wav"
// beside it. None when the path has no file name (or it is ".."), or a
// stem that is not UTF-8. A bare name gets bare sibling names.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> stem_paths_for(
    const std::filesystem::path& path);

// Appends the path unless an equal one (component by component) is already listed.
void push_unique_path(std::vector<std::filesystem::path>& paths, const std::filesystem::path& path);

// A meeting's audio artifacts, in order: the note path as ".wav" and its stems, as
// ".mov" and its stems, then the speaker-embeddings sidecar; each at most once.
std::vector<std::filesystem::path> meeting_audio_artifact_paths(const std::filesystem::path& path);

// "." + the note's file name with every trailing ".md" removed + ".embeddings", in
// the note's folder: where speaker identification keeps a meeting's embeddings. Named
// apart from speaker identification's own function, so both libraries link together.
std::filesystem::path meeting_embeddings_sidecar_path(const std::filesystem::path& note);

}  // namespace orvane::note
