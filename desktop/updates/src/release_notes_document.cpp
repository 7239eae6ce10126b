// The release notes the program carries, newest first: what the What's New sheet shows
// after an upgrade. Each release adds its entry at the top.
#include "orvane/desktop_updates/release_notes.hpp"

namespace orvane::desktop_updates::commands {

std::string_view release_notes_document() {
  static constexpr std::string_view document = R"json({
  "releases": [
    {
      "version": "0.30.6",
      "highlights": [
        {"title": "Speaker labels you can trust", "detail": "Notes name each speaker once they are recognised, and say so when a voice was only a guess."},
        {"title": "Your vocabulary in meeting notes", "detail": "Names and terms from your custom vocabulary now correct the summary as well as the transcript."},
        {"title": "Evidence for action items", "detail": "Every action item links to the moment in the transcript it came from."}
      ],
      "smaller": [
        "The tray says how long ago Pellum last looked for updates.",
        "Downloads of updates stop cleanly when the network stalls.",
        "What's New opens from the application menu.",
        "Settings that cannot be read are left untouched and explained."
      ]
    },
    {
      "version": "0.4.5",
      "highlights": [
        {"title": "Quicker start", "detail": "The main window opens before the meeting list has finished loading."}
      ],
      "smaller": [
        "Dictation keeps its place after a short pause.",
        "Calendar reminders follow the system's time zone changes."
      ]
    },
    {
      "version": "0.4.4",
      "highlights": [
        {"title": "Recall across your library", "detail": "Ask a question and get an answer drawn from every meeting, with the notes it came from."}
      ],
      "smaller": ["Copy Latest Summary works from the tray again."]
    },
    {
      "version": "0.4.0",
      "highlights": [
        {"title": "Coach", "detail": "Quiet prompts during a call, from your own notes and agenda."},
        {"title": "Voice profiles", "detail": "Enrol your voice once and Pellum labels you in every meeting."}
      ],
      "smaller": []
    },
    {
      "version": "0.1.1",
      "notes": "- Fixes a crash when a recording folder was removed while Pellum ran."
    },
    {
      "version": "0.1.0",
      "notes": "- The first release: record, transcribe and summarise meetings on your own computer."
    }
  ]
}
)json";
  return document;
}

}  // namespace orvane::desktop_updates::commands
