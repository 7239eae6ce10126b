// The filing of what a killed recording left, killed in turn at every writing system
// call it makes, on each road a killed recording is filed from (the next recording,
// which queues it; the desktop's start, which offers it; a call the recorder helper
// left): nothing is lost or half named at any kill, the next start finishes the filing
// (every header whole, the record beside, the job or the offer) and a later start finds
// nothing more to do.
#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/data_files.hpp"
#include "orvane/base/data_paths.hpp"
#include "orvane/capture_session/failed_captures.hpp"
#include "orvane/capture_session/recording_record.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/kill_at_write.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::capture_session {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

// What our writer leaves when killed: the 44-byte header with its sizes still 0, then
// `samples` 16 kHz mono 16-bit samples of `fill`.
std::string killed_wav(std::size_t samples, char fill) {
  std::string bytes("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0", 44);
  bytes.append(samples * 2, fill);
  return bytes;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void set_mtime(const fs::path& path, std::time_t seconds) {
  struct utimbuf times {seconds, seconds};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// Every entry under `root` but the filing's lock: its kind and, for files, its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.path().filename() == base::data_files::recovery_filing_lock) continue;
    out[name] = entry.is_directory() ? "dir" : read_text(entry.path());
  }
  return out;
}

struct Road {
  const char* name;
  bool call;          // the microphone's capture with both stems, else a quick thought alone
  bool native;        // the recorder helper's movie and stems in native-captures
  bool live;          // a live session's audio and transcript, instead of a recording
  bool first_queues;  // the killed filing was to queue it (the next recording), else offer it
  bool next_queues;   // the next start queues it, else offers it (the desktop's start)
};

void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

class AbandonedFiling : public ::testing::TestWithParam<Road> {
 protected:
  TempDir home_;
  fs::path data_ = home_ / "data";
  fs::path meetings_ = home_ / "meetings";
  fs::path failed_ = meetings_ / "failed-captures";
  fs::path pointer_ = data_ / "abandoned-capture";
  ScopedEnv env_home_{"HOME", home_.path().string()};
  ScopedEnv env_data_{"ORVANE_DATA_DIR", data_.string()};
  ScopedEnv env_config_{"ORVANE_CONFIG_PATH", (home_ / "config.toml").string()};

  const Road& road() const { return GetParam(); }
  fs::path capture() const {
    return road().native ? data_ / "native-captures" / "call-1.mov" : data_ / "current.wav";
  }
  // Where it is filed: the meetings folder's failed-captures, a live session's own folder.
  fs::path folder() const { return road().live ? data_ / "live-sessions" : failed_; }
  // The files the killed recording left, with their bytes: the capture first.
  std::vector<std::pair<fs::path, std::string>> left() const {
    if (road().live)
      return {{data_ / "live-transcript.wav", killed_wav(32'000, 'l')},
              {data_ / "live-transcript.jsonl", "{\"line\":1,\"text\":\"pricing stays\"}\n"}};
    const fs::path folder = capture().parent_path();
    const std::string base = capture().stem().string();
    std::vector<std::pair<fs::path, std::string>> files{
        {capture(), road().native ? std::string("movie bytes") : killed_wav(24'000, 'm')}};
    if (road().call) {
      files.emplace_back(folder / (base + ".voice.wav"), killed_wav(16'000, 'v'));
      files.emplace_back(folder / (base + ".system.wav"), killed_wav(20'000, 's'));
    }
    return files;
  }

  // A fresh home holding what the recording killed 60 s after its start left, with a
  // note typed 10 s in.
  void arrange() {
    fs::remove_all(data_);
    fs::remove_all(meetings_);
    fs::create_directories(capture().parent_path());
    for (const auto& [path, bytes] : left()) {
      write_text(path, bytes);
      set_mtime(path, 1'800'000'060);
    }
    if (road().live) return;
    const auto mode = road().call ? storage::RecordingMode::Meeting : storage::RecordingMode::QuickThought;
    ASSERT_TRUE(save_recording_record(
        {mode, base::timefmt::local_from_unix(1'800'000'000), "Pricing review", std::nullopt}));
    ASSERT_TRUE(jobs::session_notes::append_notes_line("[00:10] pricing stays"));
    set_mtime(data_ / base::data_files::current_notes, 1'800'000'010);
  }

  // A start of a program, in a process of its own as each start is.
  test_support::WritingRun start(bool queues, std::size_t kill_at = 0) const {
    const FilingEnd end{queues, pointer_};
    return test_support::run_killed_at_write(
        kill_at, [&] { return static_cast<int>(file_abandoned_recordings(capture(), meetings_, end).size()); },
        home_.path());
  }

  // The visible files where it is filed.
  std::vector<fs::path> filed_files() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec))
      if (!entry.path().filename().string().starts_with('.')) files.push_back(entry.path());
    std::ranges::sort(files);
    return files;
  }

  // Whether `filed` holds `original` whole: the same bytes, a WAV's header made to say so.
  static bool holds(const std::string& filed, const std::string& original) {
    if (!original.starts_with("RIFF")) return filed == original;
    return filed.size() == original.size() && filed.substr(44) == original.substr(44) &&
           u32_at(filed, 40) == filed.size() - 44 && u32_at(filed, 4) == filed.size() - 8;
  }

  // Whether `filed` holds the bytes of `original`, its header's two sizes aside (a kill
  // may stop the header's repair between them).
  static bool holds_its_bytes(const std::string& filed, const std::string& original) {
    if (!original.starts_with("RIFF")) return filed == original;
    const auto unsized = [](std::string bytes) {
      if (bytes.size() >= 44) {
        bytes.replace(4, 4, 4, '\0');
        bytes.replace(40, 4, 4, '\0');
      }
      return bytes;
    };
    return unsized(filed) == unsized(original);
  }

  // At any kill, each file the recording left is whole under its own name or filed
  // whole; nothing visible in failed-captures is a part of one.
  void expect_nothing_lost(const std::string& at) const {
    std::vector<std::string> filed;
    for (const fs::path& file : filed_files()) filed.push_back(read_text(file));
    for (const auto& [path, bytes] : left()) {
      const bool in_place = fs::exists(path) && read_text(path) == bytes;
      const bool kept = std::ranges::any_of(filed, [&](const std::string& f) { return holds_its_bytes(f, bytes); });
      EXPECT_TRUE(in_place || kept) << path << " lost when killed at " << at;
    }
    for (const fs::path& file : filed_files()) {
      if (capture_session::is_recording_record(file)) continue;
      const std::string bytes = read_text(file);
      const bool whole = std::ranges::any_of(left(), [&](const auto& l) { return holds_its_bytes(bytes, l.second); });
      EXPECT_TRUE(whole) << file << " is a part of a file when killed at " << at;
    }
  }

  std::vector<nlohmann::json> jobs() const {
    std::vector<nlohmann::json> found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(data_ / "jobs", ec))
      if (entry.path().extension() == ".json" && !entry.path().filename().string().starts_with('.'))
        found.push_back(nlohmann::json::parse(read_text(entry.path())));
    return found;
  }

  // Whether a kill left anything for the next start to file: a journal, or a file of the
  // recording where it left it.
  bool left_to_file() const {
    if (fs::exists(data_ / base::data_files::recovery_filing)) return true;
    return std::ranges::any_of(left(), [](const auto& file) { return fs::exists(file.first); });
  }

  // The filing finished as the next start ends it, once.
  void expect_filed_once(const std::string& at) const {
    SCOPED_TRACE("killed at " + at);
    const auto files = left();
    // The capture, its stems and, while it is only offered, its record (a live session:
    // its audio and transcript), and nothing hidden beside them. A queued job holds all
    // the record held.
    const bool queued_now = !jobs().empty();
    const auto filed = filed_files();
    ASSERT_EQ(filed.size(), files.size() + (road().live || queued_now ? 0 : 1)) << ::testing::PrintToString(filed);
    fs::path capture_filed;
    for (const auto& [path, bytes] : files) {
      const std::string name = path.filename().string();
      const std::string suffix = road().live ? path.extension().string() : name.substr(capture().stem().string().size());
      const auto it = std::ranges::find_if(filed, [&](const fs::path& f) {
        const std::string n = f.filename().string();
        return road().live ? n.starts_with("live-transcript-") && n.ends_with(suffix) : n.ends_with("-capture" + suffix);
      });
      ASSERT_NE(it, filed.end()) << name;
      EXPECT_TRUE(holds(read_text(*it), bytes)) << *it;
      if (path == files.front().first) capture_filed = *it;
      EXPECT_FALSE(fs::exists(path)) << path << " stays in the way";
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec))
      EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << entry.path() << " is left half done";
    for (const auto& entry : fs::directory_iterator(data_, ec))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path() << " is left half done";
    EXPECT_FALSE(fs::exists(data_ / base::data_files::recovery_filing));
    if (!road().live) {
      const auto record = record_beside(capture_filed);
      EXPECT_EQ(record.has_value(), !queued_now) << "a queued capture's record stays behind";
      if (record) {
        EXPECT_EQ(record->title, std::optional<std::string>("Pricing review"));
        EXPECT_EQ(record->notes, std::optional<std::string>("[00:10] pricing stays\n"));
      }
      EXPECT_FALSE(fs::exists(data_ / base::data_files::current_notes)) << "the notes went with their recording";
    }

    // Queued once as the recording it was, or offered; a live session is offered.
    const auto queued = jobs();
    const bool job_written = !queued.empty();
    if ((road().next_queues && !road().live) || job_written) {
      ASSERT_EQ(queued.size(), 1u) << "queued more than once";
      EXPECT_EQ(queued.front().value("audio_path", ""), capture_filed.string());
      EXPECT_EQ(queued.front().value("title", ""), "Pricing review");
      EXPECT_EQ(queued.front().value("user_notes", ""), "[00:10] pricing stays\n");
      EXPECT_FALSE(fs::exists(pointer_)) << "queued and offered both";
    } else {
      ASSERT_TRUE(fs::exists(pointer_)) << "not offered";
      EXPECT_EQ(base::data_resolved(read_text(pointer_)), capture_filed);
    }
  }
};

TEST_P(AbandonedFiling, AKillAtEveryWriteLeavesAFilingTheNextStartFinishesOnce) {
  arrange();
  const auto whole = start(road().first_queues);
  ASSERT_FALSE(whole.killed);
  ASSERT_EQ(whole.exit_code, 1) << "the filing filed nothing";
  ASSERT_GT(whole.calls.size(), 10u);
  for (std::size_t n = 1; n <= whole.calls.size(); ++n) {
    arrange();
    const auto killed = start(road().first_queues, n);
    ASSERT_TRUE(killed.killed) << "call " << n << " was not reached: " << whole.calls[n - 1];
    const std::string at = std::to_string(n) + ": " + killed.calls.back();
    expect_nothing_lost(at);
    const bool unfinished = left_to_file();
    const auto next = start(road().next_queues);
    ASSERT_FALSE(next.killed);
    EXPECT_EQ(next.exit_code, unfinished ? 1 : 0) << "killed at " << at;
    expect_filed_once(at);
    const auto before = snapshot(home_.path());
    EXPECT_EQ(start(road().next_queues).exit_code, 0) << "a later start filed again, killed at " << at;
    EXPECT_EQ(snapshot(home_.path()), before) << "a later start changed the filing, killed at " << at;
    if (HasFailure()) return;
  }
}

// A kill while the next start finishes the filing is finished by the start after it.
TEST_P(AbandonedFiling, AKillWhileFinishingIsFinishedByTheStartAfter) {
  arrange();
  const std::size_t first_calls = start(road().first_queues).calls.size();
  // First kills spread over the filing, from before its journal to its end; each leaves a
  // filing the next start takes up at a step of its own, and is killed there in turn.
  for (std::size_t n = 1; n <= first_calls; n += std::max<std::size_t>(1, first_calls / 5)) {
    arrange();
    ASSERT_TRUE(start(road().first_queues, n).killed);
    const std::size_t next_calls = start(road().next_queues).calls.size();
    for (std::size_t m = 1; m <= next_calls; ++m) {
      arrange();
      ASSERT_TRUE(start(road().first_queues, n).killed);
      const auto again = start(road().next_queues, m);
      if (!again.killed) break;
      const std::string at = std::to_string(n) + " then " + again.calls.back();
      expect_nothing_lost(at);
      const bool unfinished = left_to_file();
      EXPECT_EQ(start(road().next_queues).exit_code, unfinished ? 1 : 0) << "killed at " << at;
      expect_filed_once(at);
      if (HasFailure()) return;
    }
  }
}

// Only a live session's audio its writer never finalized is a killed session's; one a
// stop left whole in the scratch slot (`off`), or a live session still running beside
// the caller, is left as it is.
TEST(KilledLiveSession, IsFiledOnlyWhenItsWriterDiedUnfinished) {
  TempDir home;
  const fs::path data = home / "data";
  ScopedEnv env_home{"HOME", home.path().string()};
  ScopedEnv env_data{"ORVANE_DATA_DIR", data.string()};
  std::string whole = killed_wav(16'000, 'w');
  for (int i = 0; i < 4; ++i) {
    whole[4 + i] = static_cast<char>(((whole.size() - 8) >> (8 * i)) & 0xff);
    whole[40 + i] = static_cast<char>(((whole.size() - 44) >> (8 * i)) & 0xff);
  }
  struct Case {
    const char* name;
    std::string wav;
    bool session_runs;  // live-transcript.pid names a live process
    bool held;          // the caller is that live session
    bool filed;
  };
  const Case cases[] = {
      {"killed", killed_wav(16'000, 'k'), false, false, true},
      {"stopped and left in the scratch slot", whole, false, false, false},
      {"killed as it began: a header alone", killed_wav(0, 'k'), false, false, false},
      {"still being written by a session that runs", killed_wav(16'000, 'r'), true, false, false},
      {"killed, found by the live session that now holds the files", killed_wav(16'000, 'h'), true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::create_directories(data);
    write_text(data / "live-transcript.wav", c.wav);
    write_text(data / "live-transcript.jsonl", "{}\n");
    if (c.session_runs) ASSERT_TRUE(storage::pid::create_pid_file(data / "live-transcript.pid"));
    const auto filed =
        file_abandoned_recordings(data / "current.wav", home / "meetings", FilingEnd{false, data / "abandoned-capture", c.held});
    ASSERT_EQ(filed.size(), c.filed ? 1u : 0u);
    EXPECT_EQ(fs::exists(data / "live-transcript.wav"), !c.filed);
    if (!c.filed) {
      EXPECT_EQ(read_text(data / "live-transcript.wav"), c.wav) << "touched";
      continue;
    }
    EXPECT_TRUE(filed.front().live);
    EXPECT_EQ(filed.front().capture.parent_path(), data / "live-sessions");
    ASSERT_TRUE(filed.front().transcript);
    EXPECT_EQ(read_text(*filed.front().transcript), "{}\n");
    EXPECT_EQ(u32_at(read_text(filed.front().capture), 40), c.wav.size() - 44) << "the header is whole";
    EXPECT_FALSE(filed.front().job);
    EXPECT_EQ(base::data_resolved(read_text(data / "abandoned-capture")), filed.front().capture);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, AbandonedFiling,
    ::testing::Values(
        Road{"call_next_recording", true, false, false, true, true},
        Road{"quick_thought_next_recording", false, false, false, true, true},
        Road{"call_desktop_start", true, false, false, false, false},
        Road{"call_killed_by_the_command_line_finished_at_the_desktop_start", true, false, false, true, false},
        Road{"recorder_helper_call_desktop_start", true, true, false, false, false},
        Road{"live_session_next_recording", false, false, true, true, true},
        Road{"live_session_desktop_start", false, false, true, false, false}),
    [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::capture_session
