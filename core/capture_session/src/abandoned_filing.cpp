// The filing of what a killed recording left, as a journal of named steps. The plan
// (which file goes to which name, what the recording was, the job it is queued under)
// is written first; then each file is copied under a hidden name, named, and only then
// its source removed; the record is kept beside the capture; each header made whole; the
// filing ends queued or offered; and last the journal goes. Each step can be taken again
// over what an earlier attempt left, so a filing a kill stopped anywhere is finished by
// the next start, once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "filing_journal.hpp"
#include "filing_names.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/data_paths.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/base/json/data_path.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/set_aside.hpp"
#include "orvane/capture/live_session.hpp"
#include "orvane/capture/recording_file.hpp"
#include "orvane/capture_session/failed_captures.hpp"
#include "orvane/capture_session/recording_record.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::capture_session {

namespace fs = std::filesystem;

namespace {

auto filing_log() { return base::diag::logger("orvane::recovery"); }

// The notes and context a recording was given ride in its journal.
constexpr std::size_t journal_budget = 4u << 20;
// A filing copies a whole recording: another program's may take a while.
constexpr std::chrono::seconds filing_wait{120};

}  // namespace

const json::Record<FiledFile>& FiledFile::json_record() {
  static const json::Record<FiledFile> r{"FiledFile",
                                         {json::required<json::DataPathCodec>("from", &FiledFile::from),
                                          json::required<json::DataPathCodec>("to", &FiledFile::to)}};
  return r;
}

const json::Record<FilingJournal>& FilingJournal::json_record() {
  static const json::Record<FilingJournal> r{"FilingJournal",
                                             {
                                                 json::required("version", &FilingJournal::version),
                                                 json::required("files", &FilingJournal::files),
                                                 json::optional("record", &FilingJournal::record, json::Write::unless_empty),
                                                 json::required("job", &FilingJournal::job),
                                                 json::defaulted("live", &FilingJournal::live, json::Write::unless_empty),
                                             }};
  return r;
}

namespace {

fs::path journal_path() { return base::data_dir() / base::data_files::recovery_filing; }

// ---- The journal ----------------------------------------------------------------------

bool usable(const FilingJournal& journal) {
  if (journal.files.empty() || !jobs::valid_job_id(journal.job)) return false;
  for (const FiledFile& file : journal.files)
    if (!file.from.is_absolute() || !file.to.is_absolute() || file.to.filename().empty()) return false;
  return true;
}

// A filing moves what the killed recording left in this data directory into it or into
// the meetings folder it files into; a journal naming other places (one copied with the
// home it was written in) is not this home's to finish.
bool ours(const FilingJournal& journal, const fs::path& meetings_folder) {
  return std::all_of(journal.files.begin(), journal.files.end(), [&](const FiledFile& file) {
    return base::may_change(file.from) && base::may_change(file.to, {meetings_folder});
  });
}

// The journal of a filing a kill stopped; none when no filing was under way. One that
// does not read, or names files of another home, is set aside, never taken for a plan.
std::optional<FilingJournal> pending_journal(const fs::path& meetings_folder) {
  const fs::path path = journal_path();
  if (!base::util::exists_no_follow(path)) return std::nullopt;
  std::string why;
  if (auto text = base::util::read_file(path, journal_budget); !text) {
    why = text.error().text();
  } else if (auto read = json::read<FilingJournal>(*text); !read) {
    why = read.error().text();
  } else if (!usable(*read)) {
    why = "it names no file to file";
  } else if (!ours(*read, meetings_folder)) {
    why = "it names files outside this data directory and its meetings folder";
  } else {
    return std::move(*read);
  }
  auto kept = base::util::set_aside(path, base::util::Aside{});
  filing_log()->warn("the journal of an interrupted filing {} does not read ({}); {}", path.string(), why,
              kept ? "kept at " + kept->string() : "it could not be set aside: " + kept.error().text());
  return std::nullopt;
}

std::expected<void, IoError> write_journal(const FilingJournal& journal) {
  return base::util::write_atomic(journal_path(), json::dump(json::write_record(journal)));
}

void remove_journal() {
  if (::unlink(journal_path().c_str()) == 0) (void)base::util::fsync_dir(base::data_dir());
}

// ---- The plan -------------------------------------------------------------------------

std::optional<struct timespec> written_at(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info.st_mtim;
}

// The notes and the context the killed recording was given: the session files, unless
// another process's recording holds the slot now (they are that recording's, as a note
// is only ever taken while a recording holds it). The filing's caller holds it itself,
// or nobody does, so what is there was written for the killed one; the writer of a
// recording's last audio may lag its last note, so the capture's own time tells nothing.
void take_session_notes(RecordingRecord& record) {
  if (const auto owner = storage::pid::holder(storage::pid::recording_pid_path()); owner && !owner->ours) return;
  const auto take = [&](std::string_view name, std::optional<std::string> text, std::optional<std::string>& into) {
    if (written_at(base::data_dir() / name) && text) into = std::move(text);
  };
  take(base::data_files::current_notes, jobs::session_notes::read_notes(), record.notes);
  take(base::data_files::current_context, jobs::session_notes::read_context(), record.context);
}

// Our writer's 44-byte header and no sample after it: a recording that failed as it
// began. Any other file is somebody's audio.
bool holds_only_a_header(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 44) return false;
  auto head = base::util::read_file(path, 44);
  return head && head->size() == 44 && head->starts_with("RIFF") && head->substr(8, 4) == "WAVE" &&
         head->substr(36, 4) == "data";
}

// Which files of the killed recording go where, and what it was: its counting stems
// beside a capture that holds audio, all or none, a voice stem only with a system stem.
std::optional<FilingJournal> plan_filing(const fs::path& capture, const fs::path& meetings_folder) {
  const std::string base = capture.stem().string();
  const fs::path voice = capture.parent_path() / filing::voice_stem(base);
  const fs::path system = capture.parent_path() / filing::system_stem(base);
  // Headers alone hold nothing to recover, and stand in the way of the next recording.
  for (const fs::path& file : {capture, voice, system})
    if (holds_only_a_header(file)) (void)::unlink(file.c_str());
  auto folder = filing::filing_folder(capture, meetings_folder);
  if (!folder) return std::nullopt;
  FilingJournal journal;
  journal.record = recording_record_of(capture);
  if (journal.record) take_session_notes(*journal.record);
  std::string extension = capture.has_extension() ? capture.extension().string().substr(1) : std::string();
  if (extension.empty() || !base::text::valid_utf8(extension)) extension = "bin";
  const std::string name = filing::free_name(*folder, filing::filing_stamp(base::timefmt::Clock::now()), extension);
  journal.files.push_back({capture, *folder / (name + "." + extension)});
  if (stem_counts(system)) {
    if (stem_counts(voice)) journal.files.push_back({voice, *folder / filing::voice_stem(name)});
    journal.files.push_back({system, *folder / filing::system_stem(name)});
  } else if (stem_counts(voice)) {
    filing_log()->debug(
        "rescue_paired_stems: dropping voice-only plan (system stem missing or sub-threshold); discover_stem_plan "
        "rejects voice-only");
  }
  journal.job = jobs::new_job_id();
  return journal;
}

// A live session's audio copy whose header its writer never finalized, with audio after
// it: a session killed, never stopped (a stop, or a session left in the scratch slot by
// `off`, leaves its header whole).
bool killed_live_audio(const fs::path& wav) {
  base::util::UniqueFd fd(::open(wav.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  std::array<unsigned char, 12> head{};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 44 ||
      ::pread(fd.get(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
    return false;
  if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) return false;
  const std::uint64_t riff = head[4] | (head[5] << 8) | (head[6] << 16) | (static_cast<std::uint64_t>(head[7]) << 24);
  return riff + 8 != static_cast<std::uint64_t>(info.st_size);
}

// The killed live session's audio and transcript, into the first free
// "live-transcript-{stamp}[-N]" of `live-sessions`, where its own stop keeps them.
std::optional<FilingJournal> plan_live_filing() {
  const fs::path wav = base::data_dir() / base::data_files::live_transcript_wav;
  if (!killed_live_audio(wav)) return std::nullopt;
  const fs::path folder = base::data_dir() / base::data_files::live_sessions;
  if (auto made = base::util::make_dirs(folder, 0700); !made) {
    filing_log()->warn("could not create {}: {}", folder.string(), made.error().text());
    return std::nullopt;
  }
  const std::string stamp = capture::live_session::session_stamp(base::timefmt::to_local(base::timefmt::Clock::now()));
  const auto taken = [&](const std::string& name) {
    for (const char* extension : {".wav", ".jsonl"}) {
      const fs::path file = folder / (name + extension);
      if (base::util::exists_no_follow(file) || base::util::exists_no_follow(filing::staging_path(file))) return true;
    }
    return false;
  };
  std::string name = "live-transcript-" + stamp;
  for (int n = 2; taken(name); ++n) name = fmt::format("live-transcript-{}-{}", stamp, n);
  FilingJournal journal;
  journal.live = true;
  journal.files.push_back({wav, folder / (name + ".wav")});
  const fs::path transcript = base::data_dir() / base::data_files::live_transcript_jsonl;
  if (filing::regular_no_follow(transcript)) journal.files.push_back({transcript, folder / (name + ".jsonl")});
  journal.job = jobs::new_job_id();
  return journal;
}

// No live session runs but, when the caller holds it, the caller's own.
bool live_files_free(const FilingEnd& end) {
  return end.live_files_held ||
         !storage::pid::holder(base::data_dir() / base::data_files::live_transcript_pid);
}

// ---- The files ------------------------------------------------------------------------

// Up to `size` bytes, fewer only at the end of the file; none on an error.
std::optional<std::size_t> read_up_to(int fd, char* into, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t got = ::read(fd, into + have, size - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return have;
}

// Whether two files hold the same bytes (neither followed through a final link).
bool same_bytes(const fs::path& a, const fs::path& b) {
  base::util::UniqueFd fa(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  base::util::UniqueFd fb(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat sa {}, sb {};
  if (fa.get() < 0 || fb.get() < 0 || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 ||
      sa.st_size != sb.st_size)
    return false;
  std::array<char, 1 << 16> x{}, y{};
  for (;;) {
    const auto got_a = read_up_to(fa.get(), x.data(), x.size());
    const auto got_b = read_up_to(fb.get(), y.data(), y.size());
    if (!got_a || !got_b || *got_a != *got_b || std::memcmp(x.data(), y.data(), *got_a) != 0) return false;
    if (*got_a < x.size()) return true;
  }
}

enum class Placed { filed, missing, failed };

// `file` under its filed name: copied whole under a hidden name first, synced, then named
// without replacing anything, so its name never holds a part. A filed name that already
// holds the source's bytes is this filing's copy from before a kill; one that holds
// others is somebody else's and is left alone.
Placed place(const FiledFile& file) {
  const bool source = filing::regular_no_follow(file.from);
  if (base::util::exists_no_follow(file.to)) {
    if (!source || same_bytes(file.from, file.to)) return Placed::filed;
    filing_log()->warn("could not file {}: {} holds another file", file.from.string(), file.to.string());
    return Placed::failed;
  }
  if (!source) return Placed::missing;
  const fs::path staged = filing::staging_path(file.to);
  (void)::unlink(staged.c_str());
  auto placed = copy_file_no_replace(file.from, staged);
  if (placed) placed = storage::policy_fs::move_entry_no_replace(staged, file.to);
  if (placed) placed = base::util::fsync_dir(file.to.parent_path());
  if (placed) return Placed::filed;
  (void)::unlink(staged.c_str());
  filing_log()->warn("could not file {} as {}: {}", file.from.string(), file.to.string(), placed.error().text());
  return Placed::failed;
}

void remove_source(const fs::path& from) {
  if (::unlink(from.c_str()) == 0) (void)base::util::fsync_dir(from.parent_path());
}

// The stems all or none: when one cannot be filed, the copies of the others are taken
// back and every stem stays where it was. Their sources go once all are filed.
void place_stems(std::span<const FiledFile> stems) {
  for (const FiledFile& stem : stems) {
    if (place(stem) != Placed::failed) continue;
    for (const FiledFile& other : stems) {
      (void)::unlink(filing::staging_path(other.to).c_str());
      if (filing::regular_no_follow(other.from) && same_bytes(other.from, other.to)) (void)::unlink(other.to.c_str());
    }
    return;
  }
  for (const FiledFile& stem : stems)
    if (filing::regular_no_follow(stem.from)) remove_source(stem.from);
}

// A header the killed writer never finalized, made to say what the file holds.
void make_whole(const fs::path& wav) {
  if (!base::util::exists_no_follow(wav)) return;
  if (auto repaired = capture::repair_unfinalized_wav(wav); !repaired)
    filing_log()->warn("could not repair the header of {}: {}", wav.string(), repaired.error().text());
}

// The session files the recording's notes and context were taken from leave once its
// record keeps them, while they still hold what was taken.
void release_session_notes(const RecordingRecord& record) {
  if (record.notes && jobs::session_notes::read_notes() == record.notes)
    (void)::unlink((base::data_dir() / base::data_files::current_notes).c_str());
  if (record.context && jobs::session_notes::read_context() == record.context)
    (void)::unlink((base::data_dir() / base::data_files::current_context).c_str());
}

// ---- The end --------------------------------------------------------------------------

void offer(const fs::path& capture, const fs::path& pointer) {
  auto written = base::util::make_dirs(pointer.parent_path(), 0700);
  if (written) written = base::util::write_atomic(pointer, base::data_relative(capture).string());
  if (!written)
    std::fprintf(stderr, "[recovery] could not remember %s: %s\n", pointer.c_str(), written.error().text().c_str());
}

// Queued under the journal's id, once: a job a kill left written is the filing's; else
// offered, as the end asks or when the queue refuses.
void end_filing(const FilingJournal& journal, const FilingEnd& end, const fs::path& meetings_folder,
                FiledRecording& filed) {
  if (base::util::exists_no_follow(jobs::job_path(journal.job)) ||
      base::util::exists_no_follow(jobs::job_archive_path(journal.job))) {
    filed.job = jobs::load_job(journal.job);
    forget_record_beside(filed.capture, meetings_folder);
    return;
  }
  if (end.queue && !journal.live) {
    jobs::CaptureJobInfo info = recovered_capture(filed.capture, storage::RecordingMode::Meeting, "Recovered recording");
    info.id = journal.job;
    auto job = queue_recovered_capture(info, meetings_folder);
    if (job) {
      filed.job = std::move(*job);
      return;
    }
    filed.not_queued = job.error().text();
  }
  offer(filed.capture, end.pointer);
}

// Takes every step of the filing again from wherever an earlier attempt stopped; none,
// with the journal gone, when its capture could not be filed (what there is of it stays
// where it is).
std::optional<FiledRecording> finish(const FilingJournal& journal, const FilingEnd& end,
                                     const fs::path& meetings_folder) {
  const FiledFile& capture = journal.files.front();
  if (place(capture) != Placed::filed) {
    remove_journal();
    return std::nullopt;
  }
  if (filing::regular_no_follow(capture.from)) remove_source(capture.from);
  const auto stems = std::span(journal.files).subspan(1);
  place_stems(stems);
  FiledRecording filed;
  filed.capture = capture.to;
  filed.record = journal.record;
  filed.live = journal.live;
  if (journal.live && stems.size() == 1 && base::util::exists_no_follow(stems.front().to))
    filed.transcript = stems.front().to;
  if (journal.record) {
    if (auto kept = keep_record_beside(capture.to, *journal.record); !kept)
      filing_log()->warn("could not keep what {} was recorded as: {}", capture.to.string(), kept.error().text());
    else
      release_session_notes(*journal.record);
  }
  make_whole(capture.to);
  for (const FiledFile& stem : stems)
    if (stem.to.extension() == ".wav") make_whole(stem.to);
  end_filing(journal, end, meetings_folder, filed);
  remove_journal();
  return filed;
}

}  // namespace

std::vector<FiledRecording> file_abandoned_recordings(const fs::path& capture, const fs::path& meetings_folder,
                                                      const FilingEnd& end) {
  std::vector<FiledRecording> filed;
  if (auto made = base::util::make_dirs(base::data_dir(), 0700); !made) {
    filing_log()->warn("could not file what a killed recording left: {}", made.error().text());
    return filed;
  }
  // One filing at a time, so a journal's names are its own until it is finished.
  auto lock = base::util::FileLock::take(base::data_dir() / base::data_files::recovery_filing_lock, filing_wait);
  if (!lock) {
    filing_log()->warn("could not file what a killed recording left: {}", lock.error().text());
    return filed;
  }
  if (auto pending = pending_journal(meetings_folder))
    if (auto done = finish(*pending, end, meetings_folder)) filed.push_back(std::move(*done));
  for (auto planned : {plan_filing(capture, meetings_folder), live_files_free(end) ? plan_live_filing() : std::nullopt}) {
    if (!planned) continue;
    if (auto written = write_journal(*planned); !written) {
      filing_log()->warn("could not begin the filing of {}: {}", planned->files.front().from.string(), written.error().text());
      continue;
    }
    if (auto done = finish(*planned, end, meetings_folder)) filed.push_back(std::move(*done));
  }
  return filed;
}

}  // namespace orvane::capture_session
