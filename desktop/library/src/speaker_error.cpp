// The texts of the speaker commands' errors; the downloader's failures in the settings
// page's words.
#include "orvane/desktop_library/speaker_error.hpp"

#include <fmt/format.h>

#include "orvane/desktop_state/library_paths.hpp"
#include "orvane/speakers/diarize_models.hpp"

namespace orvane::desktop_library::commands {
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
        if constexpr (std::is_same_v<A, E::ClientUnavailable>)
          return "Could not start speaker model download.";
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
          return std::string(e.declared == speakers::diarize::model_file_max_bytes
                                 ? "Speaker model exceeded the download limit."
                                 : incomplete);
        else if constexpr (std::is_same_v<A, E::Short> || std::is_same_v<A, E::LongerThanPublished>)
          return std::string(incomplete);
        else if constexpr (std::is_same_v<A, E::Finish>)
          return "Could not sync speaker model download.";
        else if constexpr (std::is_same_v<A, E::DigestMismatch>)
          return "The downloaded speaker model does not match its published checksum. Nothing was installed.";
        else if constexpr (std::is_same_v<A, E::Rename>)
          return "Could not publish speaker model file.";
        else if constexpr (std::is_same_v<A, E::Destination>)
          return e.text;
        else
          return std::string(no_connection);  // no response in time
      },
      error.value);
}

}  // namespace

std::string SpeakerError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, MeetingNotFound>) return fmt::format("Meeting not found: {}", v.path);
        else if constexpr (std::is_same_v<T, NoteNotResolved>) return v.message;
        else if constexpr (std::is_same_v<T, Io> || std::is_same_v<T, Frontmatter> || std::is_same_v<T, Vocabulary>)
          return v.error.text();
        else if constexpr (std::is_same_v<T, NotUtf8>)
          return fmt::format("{} is not valid UTF-8", desktop_state::commands::path_text(v.note));
        else if constexpr (std::is_same_v<T, NoFrontmatter>) return "Meeting has no frontmatter";
        else if constexpr (std::is_same_v<T, SpeakerNotFound>)
          return fmt::format("Speaker '{}' not found in speaker_map", v.label);
        else if constexpr (std::is_same_v<T, OverlayNotWritten>)
          return fmt::format("Could not write speaker overlay: {}", v.error.text());
        else if constexpr (std::is_same_v<T, PlaceholderName>)
          return "Choose a specific person name before saving vocabulary.";
        else if constexpr (std::is_same_v<T, SettingsUnreadable>) return "Could not read speaker settings.";
        else if constexpr (std::is_same_v<T, Busy>) return "Speaker model installation is already running or unsafe.";
        else if constexpr (std::is_same_v<T, Download>) return failure_text(v.error);
        else return v.sentence;
      },
      value);
}

}  // namespace orvane::desktop_library::commands
