// The input change journal of one projection: digests show only that an input differs
// when it is read again, not that it changed and changed back, so from the start of a
// capture attempt until the answer is published an inotify instance watches every
// directory of the meeting corpus, the folders above the corpus and the correction
// folder, and the correction folder itself. A directory's watch reports its entries, so
// only directories are watched. Attribute changes, opens and reads are never watched:
// our own chmods and reads do not count. In the correction folder (by default the data
// folder, where pid, status and event files change all the time) an event counts only
// when it names one of the correction inputs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/platform/inotify.hpp"

namespace orvane::graph_projection::linux_inotify {

// One inotify descriptor watches at most this many directories, the corpus's own and
// the folders above it and above the correction folder together.
inline constexpr std::size_t journal_watch_limit = 8192;

// The state of one correction input, taken without following a final link.
struct CorrectionInputFingerprint {
  std::filesystem::path path;
  bool present = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::int64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  bool operator==(const CorrectionInputFingerprint&) const = default;
};

class InputJournal {
 public:
  InputJournal(InputJournal&&) noexcept = default;
  InputJournal& operator=(InputJournal&&) noexcept = default;

  // Directories watched, the folders above included.
  std::size_t watch_count() const { return watch_count_; }
  const std::vector<CorrectionInputFingerprint>& correction_inputs() const { return correction_inputs_; }

 private:
  friend std::expected<InputJournal, IoError> register_journal(const std::filesystem::path&,
                                                               const std::filesystem::path&,
                                                               const std::filesystem::path&,
                                                               const std::filesystem::path&);
  friend std::expected<bool, IoError> journal_changed(InputJournal&);
  explicit InputJournal(platform::inotify::Instance queue) : queue_(std::move(queue)) {}

  platform::inotify::Instance queue_;
  std::size_t watch_count_ = 0;
  // The correction folder's watch, -1 until found; its events are judged by name unless
  // the folder is itself one of the corpus's directories.
  int correction_root_watch_ = -1;
  bool correction_root_in_corpus_ = false;
  std::vector<std::string> correction_input_names_;
  std::vector<CorrectionInputFingerprint> correction_inputs_;
};

// Watches the corpus (refusing any link below its root), the folders above it and above
// the correction folder, and the correction folder; fingerprints the vocabulary store,
// the overlay store and the overlay store's "-wal", "-shm" and "-journal" files.
std::expected<InputJournal, IoError> register_journal(const std::filesystem::path& corpus_root,
                                                      const std::filesystem::path& correction_dir,
                                                      const std::filesystem::path& vocabulary_path,
                                                      const std::filesystem::path& overlays_path);

// Whether anything relevant happened since registration or the previous check: an event
// on a corpus directory or a folder above, a queue overflow, an unmounted or removed
// watch, an event naming a correction input, or a correction input whose fingerprint
// changed. Events read here are consumed.
std::expected<bool, IoError> journal_changed(InputJournal& journal);

}  // namespace orvane::graph_projection::linux_inotify
