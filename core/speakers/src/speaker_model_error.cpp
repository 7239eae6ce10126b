// The texts of the speaker model installation's failures; the downloader's failures in
// words about speaker models.
#include "orvane/speakers/speaker_model_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <type_traits>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/speakers/diarize_models.hpp"

namespace orvane::speakers::speaker_setup {
namespace {

namespace models = transcribe::speech_models;

constexpr std::string_view no_connection = "Could not download the speaker model. Check the connection and try again.";
constexpr std::string_view incomplete =
    "Speaker model download was empty, incomplete or exceeded its size limit. Try again.";

std::string failure_text(const models::DownloadError& error) {
  using E = models::DownloadError;
  return std::visit(
      [](const auto& e) -> std::string {
        using A = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<A, E::ClientUnavailable>) return "Could not start speaker model download.";
        else if constexpr (std::is_same_v<A, E::Transfer>)
          return std::string(e.body_started ? "Speaker model download was interrupted. Try again." : no_connection);
        else if constexpr (std::is_same_v<A, E::Status>)
          return fmt::format("Speaker model source returned HTTP {}. Try again later.", e.status);
        else if constexpr (std::is_same_v<A, E::SizeUnsupported>)
          return "Speaker model source reported an unsupported file size.";
        else if constexpr (std::is_same_v<A, E::Page>)
          return "The speaker model source returned a page instead of model bytes. Try again later.";
        else if constexpr (std::is_same_v<A, E::Temporary>)
          return e.writing ? "Could not save speaker model bytes. Check free disk space."
                           : "Could not prepare speaker model file.";
        else if constexpr (std::is_same_v<A, E::DeclaredOverrun>)
          return std::string(e.declared == diarize::model_file_max_bytes ? "Speaker model exceeded the download limit."
                                                                         : incomplete);
        else if constexpr (std::is_same_v<A, E::Short> || std::is_same_v<A, E::LongerThanPublished>)
          return std::string(incomplete);
        else if constexpr (std::is_same_v<A, E::Finish>) return "Could not sync speaker model download.";
        else if constexpr (std::is_same_v<A, E::DigestMismatch>)
          return "The downloaded speaker model does not match its published checksum. Nothing was installed.";
        else if constexpr (std::is_same_v<A, E::Rename>) return "Could not publish speaker model file.";
        else if constexpr (std::is_same_v<A, E::Destination>) return e.text;
        else return std::string(no_connection);  // no response in time
      },
      error.value);
}

std::string not_pinned_text(const SpeakerModelError::NotPinned& refusal) {
  return fmt::format(
      "{} Until then, copy each file that is missing from {}, or not a whole model there, into that folder yourself: "
      "{} (each a regular ONNX file of 1 to 512 MiB, not a link).",
      models_not_pinned, refusal.folder.string(), fmt::join(refusal.files, ", "));
}

}  // namespace

std::string SpeakerModelError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Busy>) return "Speaker model installation is already running or unsafe.";
        else if constexpr (std::is_same_v<T, Download>) return failure_text(v.error);
        else if constexpr (std::is_same_v<T, NotPinned>) return not_pinned_text(v);
        else return v.sentence;
      },
      value);
}

}  // namespace orvane::speakers::speaker_setup
