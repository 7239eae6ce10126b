// The event log's readers on a generated log of months of use: 317,000 live utterances
// and a few thousand insights in about 112 MB (nine rotated files and `events.jsonl`),
// beside the full read through `read_all_events` that every reader used to make. Each
// reader's answer is compared with the one derived from the full read. Each reader that
// must hold little runs alone in a fresh process, for its peak memory beside that of a
// process that reads nothing: the newest five events of one type, from the end and
// through the full read; and the latest number and newest events of a log whose tail
// is a crash's gigabyte of NUL bytes without a newline. Then the webhooks' choice of the
// latest meeting over a generated 50,000-note library, beside a plain read of the same
// files.
#include <stdlib.h>

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/events/log.hpp"
#include "orvane/events_automations/conditions.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::events;
using Clock = std::chrono::steady_clock;

constexpr std::size_t utterances = 317'000;
constexpr std::size_t insight_every = 100;
constexpr int runs = 5;
constexpr std::size_t library_notes = 50'000;

// Writes the log as the writer would, file by file, rotating at the writer's size.
std::uint64_t generate(const fs::path& dir) {
  std::uint64_t seq = 0, total = 0;
  int rotated = 0;
  std::string buffer;
  auto flush = [&](const fs::path& path) {
    std::ofstream(path, std::ios::binary) << buffer;
    total += buffer.size();
    buffer.clear();
  };
  const auto stamp = orvane::base::timefmt::to_local(orvane::base::timefmt::Clock::now());
  for (std::size_t i = 0; i < utterances; ++i) {
    EventEnvelope e{1, ++seq, stamp, {}};
    if (i % insight_every == 0) {
      e.event = MeetingInsightExtracted{
          {InsightKind::Commitment, fmt::format("Send the revised budget to finance, item {}", i),
           InsightConfidence::Strong, {"Ada", "Grace"}, "Ada", "friday", std::nullopt,
           fmt::format("/home/u/meetings/2025-03-{:02}-planning.md", i % 28 + 1)},
          "Planning"};
      buffer += event_line(e) + "\n";
      e.seq = ++seq;
    }
    e.event = LiveUtteranceFinal{fmt::format("session-{}", i / 2000), "microphone",
                                 fmt::format("/home/u/.orvane/live/session-{}.txt", i / 2000), i % 2000,
                                 fmt::format("So the thing we keep coming back to is the quarterly number, line {}", i),
                                 "SPEAKER_1", i * 4000, 3900};
    buffer += event_line(e) + "\n";
    if (buffer.size() >= rotate_bytes)
      flush(dir / fmt::format("events.2025-01-{:02}-090000000.jsonl", ++rotated));
  }
  flush(dir / "events.jsonl");
  return total;
}

double median_ms(const std::function<void()>& run) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The generated library laid out as the meetings folder the webhooks scan: notes at its
// top, memos in `memos`.
fs::path flat_library(const fs::path& root) {
  const fs::path generated = root / "generated", flat = root / "meetings";
  const auto library = orvane::test_support::generate_library(generated, {.notes = library_notes});
  fs::create_directories(flat / "memos");
  for (const auto& note : library.notes)
    fs::rename(note.path, (note.type == "memo" ? flat / "memos" : flat) / note.path.filename());
  fs::remove_all(generated);
  return flat;
}

// Every note of the folder and its `memos` read whole, in name order: what any scan of
// the library costs at least.
std::size_t plain_read(const fs::path& meetings) {
  std::size_t bytes = 0;
  for (const fs::path& dir : {meetings, meetings / "memos"}) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().extension() == ".md") names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& name : names) {
      std::ifstream in(name, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
      bytes += text.size();
    }
  }
  return bytes;
}

long vm_hwm_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// One read in this fresh process: "<answer> <seconds> <peak KiB>".
int child(std::string_view what) {
  const auto start = Clock::now();
  std::uint64_t answer = 0;
  const EventFilter insight = [](const EventEnvelope& e) { return kind_of(e.event) == EventKind::MeetingInsightExtracted; };
  if (what == "newest-5-insights") answer = read_events(std::nullopt, 5, insight).size();
  else if (what == "latest-seq") answer = latest_event_seq();
  else if (what == "newest-50") answer = read_events(std::nullopt, 50).size();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  fmt::print("{} {:.3f} {}\n", answer, secs, vm_hwm_kib());
  return 0;
}

struct Alone {
  std::uint64_t answer = 0;
  double secs = 0;
  double peak_mib = 0;
};

Alone alone(std::string_view what) {
  const std::string command = fmt::format("/proc/{}/exe --child {}", ::getpid(), what);
  Alone out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  // The last line is the answer; a warning the read gives comes before it.
  std::string last;
  for (char line[4096]; std::fgets(line, sizeof line, pipe) != nullptr;) last = line;
  ::pclose(pipe);
  long kib = 0;
  if (std::sscanf(last.c_str(), "%lu %lf %ld", &out.answer, &out.secs, &kib) != 3) return Alone{};
  out.peak_mib = static_cast<double>(kib) / 1024;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--child") return child(argv[2]);
  const fs::path home = fs::temp_directory_path() / fmt::format("event-log-bench-{}", ::getpid());
  fs::create_directories(home / "data");
  ::setenv("ORVANE_DATA_DIR", (home / "data").c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  const std::uint64_t bytes = generate(home / "data");
  const double mb = static_cast<double>(bytes) / 1e6;
  std::FILE* load = std::fopen("/proc/loadavg", "r");
  char loadavg[64] = "?";
  if (load) {
    if (!std::fgets(loadavg, sizeof loadavg, load)) loadavg[0] = '?';
    std::fclose(load);
  }
  fmt::print("generated log: {:.0f} MB in {} files, {} utterances; load average {}", mb,
             event_log_files()->size(), utterances, loadavg);

  std::vector<EventEnvelope> all;
  const double full_ms = median_ms([&] { all = *read_all_events(); });
  std::vector<EventEnvelope> sorted = all;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
  const std::uint64_t latest = latest_event_seq();

  std::vector<EventEnvelope> polled, newest, insights, paged;
  const double poll_ms = median_ms([&] { polled = read_events_since_seq(latest); });
  const double newest_ms = median_ms([&] { newest = read_events(std::nullopt, 50); });
  const double insight_ms = median_ms([&] { insights = read_events_of_kind(EventKind::MeetingInsightExtracted); });
  const double page_ms = median_ms([&] { paged = read_events_since_seq(latest - 500, 100); });

  std::vector<EventEnvelope> want_insights;
  for (const auto& e : sorted)
    if (kind_of(e.event) == EventKind::MeetingInsightExtracted) want_insights.push_back(e);
  const std::vector<EventEnvelope> want_newest(sorted.end() - 50, sorted.end());
  const std::vector<EventEnvelope> want_page(sorted.end() - 500, sorted.end() - 400);
  auto same = [](bool equal) { return equal ? "same as the full read" : "DIFFERENT from the full read"; };

  fmt::print("full read (read_all_events): {:.0f} ms, {:.0f} ms per 100 MB, {} events\n", full_ms,
             full_ms * 100 / mb, all.size());
  fmt::print("poll, nothing new:           {:.2f} ms, {}\n", poll_ms, same(polled.empty()));
  fmt::print("poll, 100 of the last 500:   {:.2f} ms, {}\n", page_ms, same(paged == want_page));
  fmt::print("newest 50 (events --limit 50): {:.2f} ms, {}\n", newest_ms, same(newest == want_newest));
  fmt::print("insights ({}):             {:.0f} ms, {:.0f} ms per 100 MB, {:.1f}x faster, {}\n", insights.size(),
             insight_ms, insight_ms * 100 / mb, full_ms / insight_ms, same(insights == want_insights));

  // Alone in a fresh process: what each reader holds, beside a process that reads nothing.
  const Alone idle = alone("none");
  const Alone typed = alone("newest-5-insights");
  // An unnumbered line at the start of the oldest file leaves every question to the full read.
  const fs::path oldest = home / "data" / "events.2025-01-01-090000000.jsonl";
  const std::string kept = [&] {
    std::ifstream in(oldest, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::ofstream(oldest, std::ios::binary) << R"({"timestamp":"2025-01-01T09:00:00Z","event_type":"MicMuted","source":"old"})"
                                          << "\n" << kept;
  const Alone typed_full = alone("newest-5-insights");
  std::ofstream(oldest, std::ios::binary) << kept;
  fmt::print("newest 5 insights alone (events --event-type X --limit 5): {:.0f} ms, peak {:.0f} MiB; through the full "
             "read {:.0f} ms, peak {:.0f} MiB; a process that reads nothing: {:.0f} MiB\n",
             typed.secs * 1000, typed.peak_mib, typed_full.secs * 1000, typed_full.peak_mib, idle.peak_mib);
  // A crash's tail: a gigabyte of NUL bytes with no newline after the last line.
  const fs::path current = home / "data" / "events.jsonl";
  const auto current_size = fs::file_size(current);
  fs::resize_file(current, current_size + (1ull << 30));
  const Alone tail_latest = alone("latest-seq");
  const Alone tail_newest = alone("newest-50");
  fs::resize_file(current, current_size);
  fmt::print("a 1 GiB NUL tail: latest seq {:.2f} s, peak {:.0f} MiB ({}); newest 50 {:.2f} s, peak {:.0f} MiB ({})\n",
             tail_latest.secs, tail_latest.peak_mib, tail_latest.answer == latest ? "right" : "WRONG", tail_newest.secs,
             tail_newest.peak_mib, tail_newest.answer == 50 ? "right" : "WRONG");

  orvane::config::Config config;
  config.output_dir = flat_library(home);
  std::size_t read_bytes = 0;
  std::expected<std::optional<fs::path>, orvane::events_automations::AutomationError> chosen_note;
  const double plain_ms = median_ms([&] { read_bytes = plain_read(config.output_dir); });
  const double latest_ms = median_ms([&] { chosen_note = orvane::events_automations::latest_meeting(config, {}); });
  const std::string chosen = !chosen_note ? "error: " + chosen_note.error().text()
                             : *chosen_note ? (*chosen_note)->filename().string()
                                            : std::string("none");
  fmt::print("latest meeting of {} notes: {:.0f} ms beside a plain read of them ({:.0f} MB) in {:.0f} ms: {}\n",
             library_notes, latest_ms, static_cast<double>(read_bytes) / 1e6, plain_ms, chosen);
  fs::remove_all(home);
  const double held = std::max({typed.peak_mib, typed_full.peak_mib, tail_latest.peak_mib, tail_newest.peak_mib}) -
                      idle.peak_mib;
  fmt::print("event log at {:.0f} MB: poll {:.2f} ms, newest 50 {:.2f} ms, insights {:.1f}x the full read, a reader "
             "alone holds at most {:.0f} MiB more than a process that reads nothing, {:.2f} s past a 1 GiB NUL tail "
             "(goal: poll <= 5 ms, newest 50 <= 50 ms, insights >= 10x, same answers, <= 64 MiB held, <= 5 s)\n",
             mb, poll_ms, newest_ms, full_ms / insight_ms, held, std::max(tail_latest.secs, tail_newest.secs));
  return 0;
}
