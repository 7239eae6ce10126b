// The progress line on a fake screen with a fake clock: the bytes it writes on a
// terminal (redraws, erasures, the width), and the plain stage lines off one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/progress_line.hpp"

namespace orvane::cli_app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct FakeScreen {
  bool terminal = true;
  std::size_t columns = 80;
  std::string written;
  Clock::time_point now{};

  ProgressLine line() {
    ProgressScreen screen;
    screen.terminal = terminal;
    screen.columns = [this] { return columns; };
    screen.write = [this](std::string_view bytes) { written += bytes; };
    return ProgressLine(std::move(screen), [this] { return now; });
  }
  // What was written since the last call.
  std::string take() { return std::exchange(written, {}); }
};

std::string blanks(std::size_t n) { return std::string(n, ' '); }

TEST(ProgressLine, OnATerminalOneLineRedrawsInPlace) {
  FakeScreen screen;
  ProgressLine line = screen.line();

  line.stage("Transcribing...");
  EXPECT_EQ(screen.take(), "\rTranscribing...  0:00 elapsed");
  screen.now += 100ms;
  line.advance(0, 60);  // the first percent shows at once
  EXPECT_EQ(screen.take(), "\rTranscribing...   0%  0:00 elapsed");
  screen.now += 100ms;
  line.advance(6, 60);  // too soon after the last draw
  EXPECT_EQ(screen.take(), "");
  screen.now += 200ms;
  line.tick();  // the waiting report, once its turn comes
  EXPECT_EQ(screen.take(), "\rTranscribing...  10%  0:00 elapsed");
  screen.now = Clock::time_point{} + 2100ms;
  line.advance(30, 60);  // two seconds after the first report: an estimate
  EXPECT_EQ(screen.take(), "\rTranscribing...  50%  0:02 elapsed  ~0:02 left");
  screen.now += 1s;
  line.tick();  // no report, but the clock moved
  EXPECT_EQ(screen.take(), "\rTranscribing...  50%  0:03 elapsed  ~0:03 left");
  line.tick();  // nothing changed
  EXPECT_EQ(screen.take(), "");

  // Another writer: the line is erased, the text written, the line drawn again.
  const std::string shown = "Transcribing...  50%  0:03 elapsed  ~0:03 left";
  line.around([&] { screen.written += "Warning: low volume\n"; });
  EXPECT_EQ(screen.take(), "\r" + blanks(shown.size()) + "\rWarning: low volume\n\r" + shown);

  // A shorter stage covers what the longer line left.
  screen.now += 1s;
  line.stage("Saving...");
  EXPECT_EQ(screen.take(), "\rSaving...  0:04 elapsed" + blanks(shown.size() - 23));

  line.finish(line.done_text());
  EXPECT_EQ(screen.take(), "\r" + blanks(shown.size()) + "\rDone in 0:04.\n");
  line.tick();
  EXPECT_EQ(screen.take(), "") << "nothing is drawn once finished";
}

TEST(ProgressLine, OffATerminalOnePlainLinePerStage) {
  FakeScreen screen;
  screen.terminal = false;
  ProgressLine line = screen.line();
  line.stage("Transcribing...");
  line.advance(10, 60);
  screen.now += 5s;
  line.tick();
  line.stage("Transcribing...");  // the same stage told twice
  line.around([&] { screen.written += "Warning: low volume\n"; });
  line.stage("Saving...");
  line.finish(line.done_text());
  EXPECT_EQ(screen.take(), "Transcribing...\nWarning: low volume\nSaving...\n");
}

TEST(ProgressLine, ANarrowTerminalCutsTheLineShortOfItsLastColumn) {
  struct Case {
    std::size_t columns;
    std::string label;
    std::string drawn;
  } cases[] = {
      {20, "Transcribing...", "\rTranscribing...  0:"},
      {12, "Übersetzung läuft", "\rÜbersetzung"},  // cut between characters, never inside one
      {0, "Saving...", "\rSaving...  0:00 elapsed"},  // unknown width: 80 columns
      {1, "Saving...", "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    FakeScreen screen;
    screen.columns = c.columns;
    ProgressLine line = screen.line();
    line.stage(c.label);
    EXPECT_EQ(screen.take(), c.drawn);
  }
}

TEST(ProgressLine, EstimatesFollowTheStagesOwnRate) {
  struct Case {
    const char* what;
    std::vector<std::pair<Clock::duration, double>> reports;  // (time, fraction)
    std::string last;
  } cases[] = {
      {"half in ten seconds", {{0s, 0.0}, {10s, 0.5}}, "\rLoading  50%  0:10 elapsed  ~0:10 left"},
      // The rate counts from the first report, not the stage's start (model loading).
      {"late first report", {{30s, 0.0}, {40s, 0.25}}, "\rLoading  25%  0:40 elapsed  ~0:30 left"},
      {"too early to tell", {{0s, 0.0}, {1s, 0.5}}, "\rLoading  50%  0:01 elapsed"},
      {"done", {{0s, 0.0}, {10s, 1.0}}, "\rLoading 100%  0:10 elapsed"},
      {"past the end", {{0s, 0.0}, {10s, 2.0}}, "\rLoading 100%  0:10 elapsed"},
      {"no total", {{10s, -1.0}}, "\rLoading  0:10 elapsed"},
      {"hours left", {{0s, 0.0}, {60s, 0.01}}, "\rLoading   1%  1:00 elapsed  ~1:39:00 left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeScreen screen;
    ProgressLine line = screen.line();
    line.stage("Loading");
    for (const auto& [at, fraction] : c.reports) {
      screen.now = Clock::time_point{} + at;
      screen.take();
      line.advance(fraction < 0 ? 1 : fraction * 100, fraction < 0 ? 0 : 100);
    }
    const std::string drawn = screen.take();
    EXPECT_EQ(drawn.substr(0, drawn.find_last_not_of(' ') + 1), c.last);
  }
}

TEST(ProgressLine, DownloadDetailFollowsThePercent) {
  FakeScreen screen;
  ProgressLine line = screen.line();
  line.stage("  Downloading");
  screen.take();
  line.advance(215e6, 466e6, "205/444 MB");
  EXPECT_EQ(screen.take(), "\r  Downloading  46%  205/444 MB  0:00 elapsed");
}

TEST(ClockText, MinutesThenHours) {
  const std::pair<Clock::duration, std::string> cases[] = {
      {0s, "0:00"}, {59900ms, "0:59"}, {61s, "1:01"}, {3600s, "1:00:00"}, {3725s, "1:02:05"}, {-5s, "0:00"},
  };
  for (const auto& [elapsed, text] : cases) EXPECT_EQ(clock_text(elapsed), text);
}

}  // namespace
}  // namespace orvane::cli_app
