// The journal of a killed recording's filing under way (`recovery-filing.json`,
// abandoned_filing.cpp): the plan each step is taken again from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/capture_session/recording_record.hpp"

namespace orvane::capture_session {

// One file of a filing: where the killed recording left it and the name it is filed as,
// each relative to the data directory when it lies in it.
struct FiledFile {
  std::filesystem::path from;
  std::filesystem::path to;
  static const json::Record<FiledFile>& json_record();
};

struct FilingJournal {
  std::uint32_t version = 1;
  std::vector<FiledFile> files;  // the capture first, then its stems (a live session: its transcript)
  std::optional<RecordingRecord> record;
  std::string job;  // the id it is queued under, chosen before the queue is asked
  bool live = false;  // a live session's audio and transcript
  static const json::Record<FilingJournal>& json_record();
};

}  // namespace orvane::capture_session
