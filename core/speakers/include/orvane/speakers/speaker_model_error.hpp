// Why the speaker model files could not be installed, each text the sentence both
// programs show.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/transcribe/model_download.hpp"

namespace orvane::speakers::speaker_setup {

// The start of the refusal while a file the folder lacks has no pinned address and
// digest: nothing is fetched on its host's word alone.
inline constexpr std::string_view models_not_pinned =
    "Speaker model downloads are unavailable until this build's model files are pinned (an https address and a "
    "SHA-256 digest for each).";

struct SpeakerModelError {
  // Another installer holds the model folder, or its lock is not a plain file.
  struct Busy {};
  // The downloader's failure.
  struct Download {
    transcribe::speech_models::DownloadError error;
  };
  // The files the folder lacks (or holds no whole model under) that have no pin: the
  // text names each and the folder they go in.
  struct NotPinned {
    std::filesystem::path folder;
    std::vector<std::string> files;
  };
  // One of the installation's other finished sentences.
  struct Message {
    std::string sentence;
  };
  using Variant = std::variant<Busy, Download, NotPinned, Message>;

  template <orvane::detail::AlternativeOf<Variant> A>
  SpeakerModelError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::speakers::speaker_setup
