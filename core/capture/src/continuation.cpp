// The journaled join of a continued call, the coverage merge, pause markers and the
// kept manifest.
#include "orvane/capture/continuation.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "orvane/base/data_files.hpp"
#include "orvane/base/data_paths.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/capture/call_end.hpp"

namespace orvane::capture::continuation {
namespace {

IoError err(std::string message) { return IoError(IoErrorKind::Other, std::move(message)); }

std::filesystem::path jobs_dir() { return base::data_dir() / base::data_files::jobs; }
std::filesystem::path journal_path(const std::string& continuing_id) {
  return jobs_dir() / (continuing_id + ".join.json");
}
std::filesystem::path staged_path(const std::filesystem::path& target) {
  auto p = target;
  p.replace_extension("joining.wav");
  return p;
}

std::optional<nlohmann::ordered_json> read_json(const std::filesystem::path& path) {
  auto text = base::util::read_file(path, 64u << 20);
  if (!text) return std::nullopt;
  auto j = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::string time_text(const std::optional<base::timefmt::DateTime>& t) { return t ? base::timefmt::format_rfc3339(*t) : ""; }
std::optional<base::timefmt::DateTime> time_of(const nlohmann::ordered_json& j) {
  if (!j.is_string() || j.get<std::string>().empty()) return std::nullopt;
  auto parsed = base::timefmt::parse_rfc3339(j.get<std::string>());
  return parsed ? std::optional(*parsed) : std::nullopt;
}
template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
std::optional<std::string> opt_string(const nlohmann::ordered_json& j) {
  return j.is_string() ? std::optional(j.get<std::string>()) : std::nullopt;
}

nlohmann::ordered_json joined_json(const JoinedCall& c) {
  return {{"output_path", opt(c.output_path)},
          {"title", opt(c.title)},
          {"calendar_event", c.calendar_event ? *c.calendar_event : nlohmann::ordered_json(nullptr)},
          {"call_app", opt(c.call_app)},
          {"recording_started_at", time_text(c.recording_started_at)},
          {"previous_duration_ms", c.previous_duration_ms},
          {"gap_ms", c.gap_ms}};
}

JoinedCall joined_from(const nlohmann::ordered_json& j) {
  JoinedCall c;
  c.output_path = opt_string(j.value("output_path", nlohmann::ordered_json()));
  c.title = opt_string(j.value("title", nlohmann::ordered_json()));
  if (j.contains("calendar_event") && !j["calendar_event"].is_null()) c.calendar_event = j["calendar_event"];
  c.call_app = opt_string(j.value("call_app", nlohmann::ordered_json()));
  c.recording_started_at = time_of(j.value("recording_started_at", nlohmann::ordered_json()));
  c.previous_duration_ms = j.value("previous_duration_ms", std::uint64_t{0});
  c.gap_ms = j.value("gap_ms", std::uint64_t{0});
  return c;
}

struct Wav {
  SNDFILE* file = nullptr;
  SF_INFO info{};
  ~Wav() {
    if (file != nullptr) sf_close(file);
  }
};

std::expected<void, IoError> copy_samples(Wav& from, SNDFILE* to, int subformat) {
  std::vector<float> f(8192);
  std::vector<short> s(8192);
  while (true) {
    const sf_count_t n = subformat == SF_FORMAT_FLOAT ? sf_read_float(from.file, f.data(), static_cast<sf_count_t>(f.size()))
                                                       : sf_read_short(from.file, s.data(), static_cast<sf_count_t>(s.size()));
    if (n < 0 || sf_error(from.file) != SF_ERR_NO_ERROR) return std::unexpected(err(sf_strerror(from.file)));
    if (n == 0) return {};
    const sf_count_t w = subformat == SF_FORMAT_FLOAT ? sf_write_float(to, f.data(), n) : sf_write_short(to, s.data(), n);
    if (w != n) return std::unexpected(err(sf_strerror(to)));
  }
}

std::expected<void, IoError> fsync_path(const std::filesystem::path& path) {
  base::util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

// Joins one track pair into a private, exclusive temporary beside the target.
std::expected<void, IoError> stage_track(const std::filesystem::path& previous, const std::filesystem::path& current,
                                         std::uint64_t previous_duration_ms, std::uint64_t gap_ms) {
  Wav a;
  Wav b;
  a.file = sf_open(previous.c_str(), SFM_READ, &a.info);
  if (a.file == nullptr) return std::unexpected(err(sf_strerror(nullptr)));
  b.file = sf_open(current.c_str(), SFM_READ, &b.info);
  if (b.file == nullptr) return std::unexpected(err(sf_strerror(nullptr)));
  if (a.info.channels != b.info.channels || a.info.samplerate != b.info.samplerate || a.info.format != b.info.format) {
    return std::unexpected(err("segments were recorded in different formats"));
  }
  const int subformat = a.info.format & SF_FORMAT_SUBMASK;
  if (subformat != SF_FORMAT_PCM_16 && subformat != SF_FORMAT_FLOAT) return std::unexpected(err("unsupported sample format"));
  const auto rate = static_cast<std::uint64_t>(a.info.samplerate);
  const std::uint64_t want = previous_duration_ms * rate / 1000;
  const std::uint64_t have = static_cast<std::uint64_t>(a.info.frames);
  const std::uint64_t silence = (want > have ? want - have : 0) + gap_ms * rate / 1000;

  const auto staged = staged_path(current);
  std::error_code ec;
  std::filesystem::remove(staged, ec);  // left by an attempt that never reached its journal
  const int fd = ::open(staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  SF_INFO out_info = a.info;
  SNDFILE* out = sf_open_fd(fd, SFM_WRITE, &out_info, SF_TRUE);
  if (out == nullptr) return std::unexpected(err(sf_strerror(nullptr)));
  auto result = copy_samples(a, out, subformat);
  if (result) {
    std::vector<float> zeros(8192, 0.0f);
    std::uint64_t left = silence * static_cast<std::uint64_t>(a.info.channels);
    while (result && left > 0) {
      const auto n = static_cast<sf_count_t>(std::min<std::uint64_t>(left, zeros.size()));
      if (sf_write_float(out, zeros.data(), n) != n) result = std::unexpected(err(sf_strerror(out)));
      left -= static_cast<std::uint64_t>(n);
    }
  }
  if (result) result = copy_samples(b, out, subformat);
  sf_write_sync(out);
  if (sf_close(out) != 0 && result) result = std::unexpected(err("WAV finalize failed"));
  if (result) result = fsync_path(staged);
  return result;
}

// Puts every staged file in place; a missing temporary was renamed by an earlier pass.
// A file as the journal names it: relative to the data directory when it lies in it, so
// a journal copied with the home names the copy's files.
std::string journal_name(const std::filesystem::path& path) { return base::data_relative(path).string(); }
std::filesystem::path journal_file(const nlohmann::ordered_json& name) {
  return base::data_resolved(std::filesystem::path(name.get<std::string>()));
}

// Only the files of this data directory and of the first segment's note folder are the
// join's to rename or remove; a journal naming others (another home's) leaves them.
std::expected<void, IoError> apply_journal(const nlohmann::ordered_json& journal,
                                           const std::filesystem::path& note_folder) {
  const auto ours = [&](const std::filesystem::path& path) { return base::may_change(path, {note_folder}); };
  for (const auto& pair : journal["renames"]) {
    const std::filesystem::path from = journal_file(pair[0]);
    const std::filesystem::path to = journal_file(pair[1]);
    std::error_code ec;
    if (!ours(from) || !ours(to) || !std::filesystem::exists(from, ec)) continue;
    std::filesystem::rename(from, to, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    if (auto synced = base::util::fsync_dir(to.parent_path()); !synced) return synced;
  }
  base::util::Seam<JoinSeam>::reach("renamed");
  std::error_code ec;
  for (const auto& name : journal["delete"])
    if (const auto path = journal_file(name); ours(path)) std::filesystem::remove(path, ec);
  base::util::Seam<JoinSeam>::reach("cleaned");
  return {};
}


}  // namespace

std::optional<SegmentFiles> segment_files(const std::string& audio_path) {
  const std::filesystem::path audio(audio_path);
  const std::string name = audio.filename().string();
  if (name.empty() || name == "." || name == ".." || !base::text::valid_utf8(name)) return std::nullopt;
  std::string base;
  if (name.ends_with(".voice.wav")) {
    base = name.substr(0, name.size() - 10);
  } else if (name.ends_with(".system.wav")) {
    base = name.substr(0, name.size() - 11);
  } else {
    const auto dot = name.rfind('.');
    base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  }
  const auto dir = audio.parent_path();
  return SegmentFiles{audio, dir / (base + ".voice.wav"), dir / (base + ".system.wav")};
}

std::vector<std::pair<std::string, std::filesystem::path>> segment_tracks(const SegmentFiles& f) {
  std::vector<std::pair<std::string, std::filesystem::path>> tracks = {{"voice", f.voice}, {"system", f.system}};
  if (f.audio.extension() == ".wav" && f.audio != f.voice && f.audio != f.system) tracks.emplace_back("primary", f.audio);
  std::error_code ec;
  std::erase_if(tracks, [&](const auto& t) { return !std::filesystem::exists(t.second, ec); });
  return tracks;
}

std::expected<std::uint64_t, IoError> wav_duration_ms(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::unexpected(err(sf_strerror(nullptr)));
  sf_close(file);
  return static_cast<std::uint64_t>(info.frames) * 1000 / static_cast<std::uint64_t>(std::max(info.samplerate, 1));
}

std::filesystem::path kept_manifest_path(const std::string& job_id) { return jobs_dir() / (job_id + ".undo.live.json"); }

std::filesystem::path manifest_path(const std::filesystem::path& audio) {
  auto p = audio;
  p.replace_extension("live.json");
  return p;
}

nlohmann::ordered_json merge_live_coverage(const nlohmann::ordered_json& p, const nlohmann::ordered_json& c,
                                           std::uint64_t offset) {
  nlohmann::ordered_json out;
  out["version"] = p.value("version", 1);
  auto utterances = p.value("utterances", nlohmann::ordered_json::array());
  for (auto u : c.value("utterances", nlohmann::ordered_json::array())) {
    u["start_ms"] = u.value("start_ms", std::uint64_t{0}) + offset;
    u["end_ms"] = u.value("end_ms", std::uint64_t{0}) + offset;
    utterances.push_back(u);
  }
  out["utterances"] = utterances;
  const auto p_fed = p.value("fed_ms", std::uint64_t{0});
  out["fed_ms"] = offset + c.value("fed_ms", std::uint64_t{0});
  auto missing = p.value("missing", nlohmann::ordered_json::array());
  if (p_fed < offset && !p.value("complete", false)) missing.push_back({p_fed, offset});
  for (const auto& span : c.value("missing", nlohmann::ordered_json::array())) {
    missing.push_back({span[0].get<std::uint64_t>() + offset, span[1].get<std::uint64_t>() + offset});
  }
  out["missing"] = missing;
  out["complete"] = c.value("complete", false);
  if (p.contains("language") && !p["language"].is_null()) {
    out["language"] = p["language"];
  } else {
    out["language"] = c.value("language", nlohmann::ordered_json());
  }
  return out;
}

std::expected<JoinedCall, IoError> join_into(const ContinuationJob& previous, const ContinuationJob& continuing) {
  // An interrupted join is completed from its journal, never joined again.
  const std::filesystem::path note_folder =
      previous.output_path ? std::filesystem::path(*previous.output_path).parent_path() : std::filesystem::path();
  if (auto journal = read_json(journal_path(continuing.id))) {
    if (auto applied = apply_journal(*journal, note_folder); !applied) return std::unexpected(applied.error());
    auto joined = joined_from((*journal)["joined"]);
    std::error_code ec;
    std::filesystem::remove(journal_path(continuing.id), ec);
    return joined;
  }
  static constexpr std::string_view settled[] = {"needs-review", "nothing-to-transcribe", "complete", "failed"};
  if (std::find(std::begin(settled), std::end(settled), previous.state) == std::end(settled)) {
    return std::unexpected(err("the first segment is still being processed"));
  }
  const auto prev_files = segment_files(previous.audio_path);
  if (!prev_files) return std::unexpected(err("no first segment"));
  const auto cur_files = segment_files(continuing.audio_path);
  if (!cur_files) return std::unexpected(err("no second segment"));
  const auto prev_tracks = segment_tracks(*prev_files);
  const auto cur_tracks = segment_tracks(*cur_files);
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> pairs;
  for (const auto& [name, path] : prev_tracks) {
    for (const auto& [other, current] : cur_tracks) {
      if (other == name) pairs.emplace_back(path, current);
    }
  }
  if (pairs.empty()) return std::unexpected(err("the segments share no audio track"));

  JoinedCall joined{previous.output_path,       previous.title, previous.calendar_event, previous.call_app,
                    previous.recording_started_at, 0,            0};
  for (const auto& [name, path] : prev_tracks) {
    auto duration = wav_duration_ms(path);
    if (!duration) return std::unexpected(duration.error());
    joined.previous_duration_ms = std::max(joined.previous_duration_ms, *duration);
  }
  if (continuing.recording_started_at && previous.recording_finished_at) {
    const auto gap = base::timefmt::to_time_point(*continuing.recording_started_at) -
                     base::timefmt::to_time_point(*previous.recording_finished_at);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(gap).count();
    joined.gap_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  }

  nlohmann::ordered_json journal;
  journal["renames"] = nlohmann::ordered_json::array();
  for (const auto& [prev, cur] : pairs) {
    if (auto staged = stage_track(prev, cur, joined.previous_duration_ms, joined.gap_ms); !staged) {
      return std::unexpected(staged.error());
    }
    journal["renames"].push_back({journal_name(staged_path(cur)), journal_name(cur)});
  }
  const auto manifest = manifest_path(cur_files->audio);
  auto kept = read_json(kept_manifest_path(previous.id));
  auto current = read_json(manifest);
  journal["delete"] = nlohmann::ordered_json::array();
  if (kept && current) {
    const auto staged_manifest = manifest.string() + ".joining";
    if (auto written = base::util::write_atomic(staged_manifest,
                                          merge_live_coverage(*kept, *current, joined.previous_duration_ms + joined.gap_ms)
                                              .dump());
        !written) {
      return std::unexpected(written.error());
    }
    journal["renames"].push_back({journal_name(staged_manifest), journal_name(manifest)});
  } else {
    journal["delete"].push_back(journal_name(manifest));
  }
  base::util::Seam<JoinSeam>::reach("staged");
  journal["delete"].push_back(journal_name(kept_manifest_path(previous.id)));
  journal["delete"].push_back(journal_name(prev_files->audio));
  for (const auto& path : {prev_files->voice, prev_files->system}) {
    if (path != prev_files->audio) journal["delete"].push_back(journal_name(path));
  }
  journal["joined"] = joined_json(joined);
  std::error_code ec;
  (void)base::util::make_dirs(jobs_dir(), 0700);
  if (auto written = base::util::write_atomic(journal_path(continuing.id), journal.dump()); !written) {
    return std::unexpected(written.error());
  }
  base::util::Seam<JoinSeam>::reach("journaled");
  if (auto applied = apply_journal(journal, note_folder); !applied) return std::unexpected(applied.error());
  std::filesystem::remove(journal_path(continuing.id), ec);
  return joined;
}

std::optional<std::uint64_t> line_timestamp_ms(std::string_view line) {
  if (line.empty() || line.front() != '[') return std::nullopt;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  auto inside = line.substr(1, close - 1);
  inside = inside.substr(0, inside.find(' '));
  const auto seconds = call_end::stamp_clock_seconds(inside);
  return seconds ? std::optional<std::uint64_t>(*seconds * 1000) : std::nullopt;
}

std::string mark_pauses(std::string_view transcript, const std::vector<PausedSpan>& spans) {
  if (spans.empty()) return std::string(transcript);
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  std::size_t start = 0;
  while (start < transcript.size()) {
    const auto nl = transcript.find('\n', start);
    auto line = transcript.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line_timestamp_ms(line).value_or(0), std::string(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  for (const auto& span : spans) {
    const auto seconds = span.len_ms / 1000 + (span.len_ms % 1000 != 0 ? 1 : 0);
    char marker[96];
    std::snprintf(marker, sizeof marker, "[%llu:%02llu] (Recording paused for %llu s)",
                  static_cast<unsigned long long>(span.start_ms / 60000),
                  static_cast<unsigned long long>((span.start_ms / 1000) % 60), static_cast<unsigned long long>(seconds));
    lines.emplace_back(span.start_ms, marker);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [t, line] : lines) out += line + "\n";
  return out;
}

void keep_for_undo(const ContinuationJob& job) {
  std::error_code ec;
  const auto now = std::chrono::system_clock::now();
  for (std::filesystem::directory_iterator it(jobs_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!name.ends_with(".undo.live.json")) continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (now - std::chrono::system_clock::from_time_t(st.st_mtime) > std::chrono::seconds(600)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
  const auto files = segment_files(job.audio_path);
  if (!files) return;
  const auto manifest = manifest_path(files->audio);
  if (!std::filesystem::exists(manifest, ec)) return;
  (void)base::util::make_dirs(jobs_dir(), 0700);
  std::filesystem::copy_file(manifest, kept_manifest_path(job.id), std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace orvane::capture::continuation
