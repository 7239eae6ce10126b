// A copy of a home works only on its own files. Every record of the data directory that
// names a file names what lies in the data directory relative to it, reads a name an
// older version wrote by its absolute path, and keeps any other path absolute; and every
// road that moves or removes what such a record names leaves the files of another home
// (the one a copy was made from) as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "filing_journal.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/json/data_path.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/capture/continuation.hpp"
#include "orvane/capture/mov_handoff.hpp"
#include "orvane/capture/pending_mov.hpp"
#include "orvane/capture_session/failed_captures.hpp"
#include "orvane/capture_session/recording_record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/jobs/job_record.hpp"
#include "orvane/live/coverage.hpp"
#include "orvane/pipeline/summary_retry.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::capture_session {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

// ---- The records ------------------------------------------------------------------------

// The fields of a record's table that name a file, by how they are read: as a file of
// the data directory, or as a plain path (which no record of the data directory holds).
template <class R>
std::vector<const json::FieldSpec*> fields_naming_files(bool data_path) {
  const auto* data = json::detail::ops_for<json::DataPathCodec, fs::path>();
  const auto* optional_data = json::detail::ops_for<json::OptionalDataPathCodec, std::optional<fs::path>>();
  const auto* plain = json::detail::ops_for<json::Codec<fs::path>, fs::path>();
  const auto* optional_plain = json::detail::ops_for<json::Codec<std::optional<fs::path>>, std::optional<fs::path>>();
  std::vector<const json::FieldSpec*> out;
  for (const auto& f : json::RecordOf<R>::get().fields)
    if (data_path ? (f.ops == data || f.ops == optional_data) : (f.ops == plain || f.ops == optional_plain))
      out.push_back(&f);
  return out;
}

bool optional_member(const json::FieldSpec& f) {
  return f.ops == json::detail::ops_for<json::OptionalDataPathCodec, std::optional<fs::path>>();
}

template <class R>
void name_files(R& record, const std::function<fs::path(std::string_view key)>& file) {
  for (const auto* f : fields_naming_files<R>(true)) {
    if (optional_member(*f))
      *static_cast<std::optional<fs::path>*>(f->member(&record)) = file(f->key);
    else
      *static_cast<fs::path*>(f->member(&record)) = file(f->key);
  }
}

template <class R>
fs::path named(const R& record, const json::FieldSpec& f) {
  if (optional_member(f)) return static_cast<const std::optional<fs::path>*>(f.member(&record))->value_or("");
  return *static_cast<const fs::path*>(f.member(&record));
}

// One record of the data directory that names files: its checks over all its file fields.
struct RecordRow {
  std::string name;
  std::function<void(const fs::path& data, const fs::path& copy, const fs::path& elsewhere)> check;
};

void PrintTo(const RecordRow& row, std::ostream* os) { *os << row.name; }

// `as_named`: the fields that name a note of the meetings folder, which the pages open by
// its name and which is never the data directory's to move.
template <class R>
RecordRow row(std::string name, std::vector<std::string> as_named = {}) {
  return {name, [as_named](const fs::path& data, const fs::path& copy, const fs::path& elsewhere) {
            const auto fields = fields_naming_files<R>(true);
            ASSERT_FALSE(fields.empty()) << "the record names no file as a file of the data directory";
            for (const auto* f : fields_naming_files<R>(false))
              if (std::ranges::find(as_named, std::string(f->key)) == as_named.end())
                ADD_FAILURE() << "`" << f->key << "` names a file by a plain path";
            const auto in = [&](const fs::path& root) {
              return [root](std::string_view key) { return root / "jobs" / (std::string(key) + ".wav"); };
            };

            // Written relative to the data directory, read back there, and read by a copy
            // of the home as the copy's own file.
            R record{};
            name_files(record, in(data));
            const json::Json written = json::write(record);
            for (const auto* f : fields)
              EXPECT_EQ(written.at(std::string(f->key)), "jobs/" + std::string(f->key) + ".wav") << f->key;
            const std::string text = json::dump(written);
            auto back = json::read<R>(text);
            ASSERT_TRUE(back) << back.error().text();
            for (const auto* f : fields) EXPECT_EQ(named(*back, *f), in(data)(f->key)) << f->key;
            {
              ScopedEnv in_copy{"ORVANE_DATA_DIR", copy.string()};
              auto copied = json::read<R>(text);
              ASSERT_TRUE(copied) << copied.error().text();
              for (const auto* f : fields) EXPECT_EQ(named(*copied, *f), in(copy)(f->key)) << f->key;
            }

            // An older version's absolute name inside the data directory still reads, and
            // is written relative from then on.
            json::Json older = written;
            for (const auto* f : fields) older[std::string(f->key)] = in(data)(f->key).string();
            auto old = json::read<R>(json::dump(older));
            ASSERT_TRUE(old) << old.error().text();
            for (const auto* f : fields) EXPECT_EQ(named(*old, *f), in(data)(f->key)) << f->key;
            EXPECT_EQ(json::write(*old), written);

            // A file outside the data directory keeps its absolute name.
            R outside{};
            name_files(outside, in(elsewhere));
            const json::Json kept = json::write(outside);
            for (const auto* f : fields) EXPECT_EQ(kept.at(std::string(f->key)), in(elsewhere)(f->key).string()) << f->key;
            auto read_outside = json::read<R>(json::dump(kept));
            ASSERT_TRUE(read_outside) << read_outside.error().text();
            for (const auto* f : fields) EXPECT_EQ(named(*read_outside, *f), in(elsewhere)(f->key)) << f->key;
          }};
}

class RecordPaths : public ::testing::TestWithParam<RecordRow> {
 protected:
  TempDir home_;
  fs::path data_ = home_ / "data";
  ScopedEnv env_home_{"HOME", home_.path().string()};
  ScopedEnv env_data_{"ORVANE_DATA_DIR", data_.string()};
};

TEST_P(RecordPaths, NameTheDataDirectorysFilesRelativeToItAndReadBothForms) {
  GetParam().check(data_, home_ / "copy" / "data", home_ / "Downloads");
}

INSTANTIATE_TEST_SUITE_P(EveryRecordNamingAFile, RecordPaths,
                         ::testing::Values(row<jobs::ProcessingJob>("the job record"),
                                           row<FiledFile>("a killed recording's filing journal"),
                                           row<capture::mov_handoff::PendingMov>("a call's pending movie"),
                                           row<dictation::dictation_memory::DictationMemoryRecord>(
                                               "the dictation history", {"filePath"}),
                                           row<pipeline::summary_retry::RetryEntry>("a summary waiting for a retry")),
                         [](const auto& info) { return "Row" + std::to_string(info.index); });

// ---- The roads ----------------------------------------------------------------------------

// Every file under `root`, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) out[fs::relative(entry.path(), root).string()] = read_text(entry.path());
  return out;
}

// `original`: the home a copy was made from, its data directory and meetings folder;
// `copy`: the home this process works in, its records naming the original's files (an
// older version wrote them absolute). A road run in the copy changes no file of the
// original.
struct Homes {
  fs::path original_data, original_meetings, copy_data, copy_meetings;
};

struct CopyRoad {
  std::string name;
  std::function<void(const Homes&)> lay;  // the original's files and the copy's records naming them
  std::function<void(const Homes&)> run;
};

void PrintTo(const CopyRoad& road, std::ostream* os) { *os << road.name; }

constexpr std::string_view job_id = "job-20270104120000000-1-1";

jobs::ProcessingJob job_of(const fs::path& audio, const fs::path& note) {
  jobs::ProcessingJob job;
  job.id = std::string(job_id);
  job.audio_path = audio;
  job.output_path = note;
  return job;
}

config::Config meetings_in(const fs::path& folder) {
  config::Config config;
  config.output_dir = folder;
  return config;
}

// `text` at `path`, its folders made.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  write_text(path, text);
}

void lay_call(const fs::path& jobs) {
  for (const char* name : {"job-1.mov", "job-1.voice.wav", "job-1.system.wav"}) put(jobs / name, name);
}

fs::path failed_capture(const Homes& h) { return h.original_meetings / "failed-captures" / "2027-01-04-120000-capture.wav"; }

const CopyRoad copy_roads[] = {
    {"a finished job's capture preserved beside its note",
     [](const Homes& h) {
       put(h.original_data / "jobs" / "job-1.wav", "RIFF original");
       put(h.original_data / "jobs" / "job-1.voice.wav", "RIFF voice");
       put(h.original_data / "jobs" / "job-1.system.wav", "RIFF system");
     },
     [](const Homes& h) {
       jobs::preserve_capture_alongside_note(job_of(h.original_data / "jobs" / "job-1.wav", h.copy_meetings / "n.md"),
                                             meetings_in(h.copy_meetings));
     }},
    {"a call's capture group preserved beside its note", [](const Homes& h) { lay_call(h.original_data / "jobs"); },
     [](const Homes& h) {
       jobs::preserve_capture_alongside_note(
           job_of(h.original_data / "jobs" / "job-1.voice.wav", h.copy_meetings / "n.md"), meetings_in(h.copy_meetings));
     }},
    {"a discarded job's capture deleted", [](const Homes& h) { lay_call(h.original_data / "jobs"); },
     [](const Homes& h) {
       jobs::delete_capture_files(job_of(h.original_data / "jobs" / "job-1.voice.wav", h.copy_meetings / "n.md"));
     }},
    {"a transcribed recording's live coverage dropped",
     [](const Homes& h) {
       put(h.original_data / "jobs" / "job-1.wav", "RIFF original");
       put(h.original_data / "jobs" / "job-1.live.json", "{\"version\":1}");
     },
     [](const Homes& h) { live::live_transcript::discard_coverage_for(h.original_data / "jobs" / "job-1.wav"); }},
    {"a recovered capture's kept record forgotten once it is queued",
     [](const Homes& h) {
       put(failed_capture(h), "RIFF original");
       ASSERT_TRUE(keep_record_beside(failed_capture(h), RecordingRecord{}));
     },
     [](const Homes& h) {
       auto job = queue_recovered_capture(recovered_capture(failed_capture(h), storage::RecordingMode::Meeting, std::nullopt),
                                          h.copy_meetings);
       ASSERT_TRUE(job) << job.error().text();
     }},
    {"a call's pending movie discarded",
     [](const Homes& h) {
       const fs::path movie = h.original_data / "native-captures" / "call-1.mov";
       put(movie, "movie");
       put(h.copy_data / "jobs" / (std::string(job_id) + ".mov-pending"),
                  nlohmann::json{{"job_id", job_id}, {"source", movie.string()}}.dump());
     },
     [](const Homes&) { capture::mov_handoff::discard_pending(std::string(job_id)); }},
    {"a killed recording's filing finished by the next start",
     [](const Homes& h) {
       put(h.original_data / "current.wav", std::string(100'000, 'a'));
       put(h.original_meetings / "failed-captures" / "kept.wav", "kept");
       const nlohmann::json file = {{"from", (h.original_data / "current.wav").string()},
                                    {"to", failed_capture(h).string()}};
       put(h.copy_data / base::data_files::recovery_filing,
                  nlohmann::json{{"version", 1}, {"files", {file}}, {"job", job_id}}.dump());
     },
     [](const Homes& h) {
       file_abandoned_recordings(h.copy_data / "current.wav", h.copy_meetings,
                                 FilingEnd{true, h.copy_data / base::data_files::abandoned_capture});
     }},
    {"a continued call's join finished from its journal",
     [](const Homes& h) {
       const fs::path jobs = h.original_data / "jobs";
       put(jobs / "job-1.wav", "RIFF first");
       put(jobs / "job-2.joining.wav", "RIFF joined");
       put(jobs / "job-2.wav", "RIFF second");
       put(h.copy_data / "jobs" / "job-2.join.json",
                  nlohmann::json{{"renames", nlohmann::json::array({nlohmann::json::array(
                                                 {(jobs / "job-2.joining.wav").string(), (jobs / "job-2.wav").string()})})},
                                 {"delete", nlohmann::json::array({(jobs / "job-1.wav").string()})},
                                 {"joined", nlohmann::json::object()}}
                      .dump());
     },
     [](const Homes& h) {
       capture::continuation::ContinuationJob previous{"job-1", (h.copy_data / "jobs" / "job-1.wav").string(), "complete"};
       capture::continuation::ContinuationJob continuing{"job-2", (h.copy_data / "jobs" / "job-2.wav").string(), "queued"};
       (void)capture::continuation::join_into(previous, continuing);
     }},
};

class OtherHomesFiles : public ::testing::TestWithParam<CopyRoad> {
 protected:
  TempDir root_;
  Homes homes_{root_ / "original/.pellum", root_ / "original/.pellum/meetings", root_ / "copy/.pellum",
               root_ / "copy/.pellum/meetings"};
  ScopedEnv env_home_{"HOME", (root_ / "copy").string()};
  ScopedEnv env_data_{"ORVANE_DATA_DIR", homes_.copy_data.string()};
  ScopedEnv env_config_{"ORVANE_CONFIG_PATH", (homes_.copy_data / "config.toml").string()};
};

TEST_P(OtherHomesFiles, AreNeverMovedOrRemovedByTheCopysRoads) {
  for (const fs::path& folder : {homes_.original_meetings, homes_.copy_meetings, homes_.copy_data / "jobs"})
    fs::create_directories(folder);
  put(homes_.copy_data / "config.toml", "output_dir = \"" + homes_.copy_meetings.string() + "\"\n");
  GetParam().lay(homes_);
  const fs::path original = root_ / "original";
  const auto before = files_under(original);
  ASSERT_FALSE(before.empty());
  GetParam().run(homes_);
  EXPECT_EQ(files_under(original), before);
}

INSTANTIATE_TEST_SUITE_P(EveryRoadThatMovesOrRemovesWhatARecordNames, OtherHomesFiles, ::testing::ValuesIn(copy_roads),
                         [](const auto& info) { return "Road" + std::to_string(info.index); });

// The other side of the rule: a capture in one of this home's own places still goes
// beside its note once the note is written, as it always did.
TEST(OwnPlaces, ACaptureInAnyOfThemGoesBesideItsNote) {
  TempDir root;
  const fs::path data = root / "data", meetings = root / "meetings", watched = root / "watched";
  ScopedEnv env_home{"HOME", root.path().string()};
  ScopedEnv env_data{"ORVANE_DATA_DIR", data.string()};
  config::Config config = meetings_in(meetings);
  config.watch.paths = {watched};
  const std::pair<const char*, fs::path> places[] = {
      {"the queue", data / "jobs" / "job-1.wav"},
      {"the meetings folder's failed captures", meetings / "failed-captures" / "2027-01-04-120000-capture.wav"},
      {"a watch folder's failed files", watched / "failed" / "standup.wav"},
      {"the note's own folder", root / "notes" / "standup.wav"},
  };
  for (const auto& [name, capture] : places) {
    SCOPED_TRACE(name);
    put(capture, "RIFF capture");
    const fs::path note = root / "notes" / "2027-01-04-standup.md";
    put(note, "---\ntitle: Standup\n---\n");
    jobs::preserve_capture_alongside_note(job_of(capture, note), config);
    EXPECT_FALSE(fs::exists(capture));
    EXPECT_EQ(read_text(fs::path(note).replace_extension("wav")), "RIFF capture");
    fs::remove(fs::path(note).replace_extension("wav"));
  }
}

}  // namespace
}  // namespace orvane::capture_session
