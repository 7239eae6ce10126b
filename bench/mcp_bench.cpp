// The MCP server as an AI client meets it: the real `pellum mcp` driven over a pipe,
// 100 shared notes of about 50 KB inside a generated library of 10,000, beside the
// floor of 100 authorized reads of the same notes in-process, and beside the same
// server whose meetings folder holds only the 100 shared notes (the library's size must
// not show). p50 and p95 per tool; headline on the last line.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "orvane/agents/mcp_selection.hpp"
#include "orvane/config/config.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int rounds = 40;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Percentiles {
  double p50 = 0, p95 = 0;
};
Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]; };
  return {at(0.50), at(0.95)};
}

// `pellum mcp` on two pipes; one request line in, one answer line out.
class Server {
 public:
  Server(const fs::path& home, const fs::path& config, const fs::path& selection) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("ORVANE_DATA_DIR", (home / "data").c_str(), 1);
      ::setenv("ORVANE_HOME", (home / "data").c_str(), 1);
      ::setenv("ORVANE_CONFIG_PATH", config.c_str(), 1);
      ::setenv("PELLUM_MCP_SELECTION", selection.c_str(), 1);
      char* argv[] = {const_cast<char*>("pellum"), const_cast<char*>("mcp"), nullptr};
      ::execv(PELLUM_BINARY, argv);
      ::_exit(127);
    }
    ::close(in[0]), ::close(out[1]);
    in_ = in[1], out_ = out[0];
  }
  ~Server() {
    ::close(in_);
    ::close(out_);
    ::waitpid(pid_, nullptr, 0);
  }

  std::string ask(const std::string& line) {
    const std::string bytes = line + "\n";
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    for (;;) {
      if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
        std::string answer = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return answer;
      }
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) std::abort();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

std::string call(int id, const std::string& tool, const std::string& arguments) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})", id,
                     tool, arguments);
}

struct ToolTimes {
  Percentiles list, search, get;
  std::size_t answer_bytes = 0;
  std::string search_answers;  // every search answer, so two builds can be compared
};

ToolTimes drive(const fs::path& home, const fs::path& config, const fs::path& selection,
                const std::vector<std::string>& ids, const std::vector<std::string>& queries) {
  Server server(home, config, selection);
  server.ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientInfo":{"name":"mcp_bench"}}})");
  std::vector<double> list, search, get;
  ToolTimes times;
  int id = 1;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    times.answer_bytes += server.ask(call(id++, "list_meetings", R"({"limit":20})")).size();
    list.push_back(ms_since(start));
    start = Clock::now();
    const std::string query = queries[static_cast<std::size_t>(round) % queries.size()];
    const std::string found = server.ask(call(id++, "search_meetings", R"({"query":")" + query + R"("})"));
    search.push_back(ms_since(start));
    times.answer_bytes += found.size();
    times.search_answers += found + "\n";
    start = Clock::now();
    const std::string& meeting = ids[static_cast<std::size_t>(round * 7) % ids.size()];
    times.answer_bytes += server.ask(call(id++, "get_meeting", R"({"meeting_id":")" + meeting + R"(","sections":["summary","transcript","notes"]})")).size();
    get.push_back(ms_since(start));
  }
  times.list = percentiles(list);
  times.search = percentiles(search);
  times.get = percentiles(get);
  return times;
}

}  // namespace

int main() {
  orvane::test_support::TempDir dir;
  const fs::path root = dir / "meetings";
  fmt::print("generating 9,900 notes of about 14 KB and 100 shared notes of about 50 KB...\n");
  const auto library = orvane::test_support::generate_library(root / "library", {.notes = 9900});
  const auto shared =
      orvane::test_support::generate_library(root / "shared", {.notes = 100, .seed = 7, .mean_note_bytes = 50 * 1024,
                                                          .restricted_per_mille = 0});
  orvane::agents::pellum_mcp::Selection selection{.version = 2, .meetings = {}, .ids = {}};
  std::vector<std::string> ids;
  for (const auto& note : shared.notes) {
    selection.meetings.push_back(note.path.string());
    const std::string id = "m" + std::to_string(ids.size());
    selection.ids[note.path.string()] = id;
    ids.push_back(id);
  }
  const fs::path selection_path = dir / "agent/mcp-selection.json";
  if (!orvane::agents::pellum_mcp::write_selection_at(selection_path, selection)) return 1;
  const fs::path whole = dir / "whole.toml", small = dir / "small.toml";
  std::ofstream(whole) << "output_dir = \"" << root.string() << "\"\n";
  std::ofstream(small) << "output_dir = \"" << (root / "shared").string() << "\"\n";
  fmt::print("library: {} notes, {:.0f} MB; shared: {} notes, mean {:.1f} KB\n",
             library.notes.size() + shared.notes.size(), (library.bytes + shared.bytes) / 1e6, shared.notes.size(),
             shared.bytes / 1024.0 / shared.notes.size());

  // Words of middling frequency, as a person would ask for a topic.
  std::vector<std::string> queries;
  for (std::size_t rank = 40; rank < 400; rank += 37) queries.push_back(shared.words_by_rank[rank]);

  // The floor: the 100 authorized reads every list or search call makes.
  orvane::config::Config config;
  config.output_dir = root;
  std::vector<double> floor;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    for (const auto& note : shared.notes)
      if (!orvane::search::read_authorized_meeting(note.path, config, false)) return 1;
    floor.push_back(ms_since(start));
  }
  const auto reads = percentiles(floor);

  const auto in_library = drive(dir.path(), whole, selection_path, ids, queries);
  const auto alone = drive(dir.path(), small, selection_path, ids, queries);
  fmt::print("{:<40} {:>9} {:>9}\n", "", "p50 ms", "p95 ms");
  fmt::print("{:<40} {:>9.1f} {:>9.1f}\n", "100 read_authorized_meeting (floor)", reads.p50, reads.p95);
  const auto row = [](const char* name, const Percentiles& p) { fmt::print("{:<40} {:>9.1f} {:>9.1f}\n", name, p.p50, p.p95); };
  row("list_meetings, 10,000-note library", in_library.list);
  row("list_meetings, the 100 shared alone", alone.list);
  row("search_meetings, 10,000-note library", in_library.search);
  row("search_meetings, the 100 shared alone", alone.search);
  row("get_meeting, 10,000-note library", in_library.get);
  row("get_meeting, the 100 shared alone", alone.get);
  fmt::print("answers read: {:.1f} MB; search answers digest {:016x} (equal across builds when no answer changed)\n",
             (in_library.answer_bytes + alone.answer_bytes) / 1e6,
             std::hash<std::string>{}(in_library.search_answers + alone.search_answers));
  fmt::print("mcp search_meetings p95: {:.0f} ms (goal: \u2264 300 ms)\n", in_library.search.p95);
  return 0;
}
