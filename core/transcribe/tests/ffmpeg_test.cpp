#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "orvane/transcribe/ffmpeg.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

using orvane::test_support::ScopedCwd;
using orvane::test_support::write_script;

// The path found, or the error's text: either reads well when a comparison fails.
std::string shown(const std::expected<fs::path, transcribe::ffmpeg::ResolveFfmpegError>& r) {
  return r ? r->string() : "error: " + r.error().text();
}

std::string unusable(const fs::path& path, std::string_view detail) {
  return "ffmpeg was found at '" + path.string() + "' but could not be used: " + std::string(detail);
}

TEST(ResolveFfmpeg, OverrideThatIsNotExecutableEndsTheSearch) {
  TempDir dir;
  ScopedEnv path("PATH", write_script(dir / "bin" / "ffmpeg", "").parent_path().string());
  write_script(dir / "plain", "", 0644);
  fs::create_directory(dir / "folder");
  for (const auto& value :
       {(dir / "plain").string(), (dir / "folder").string(), (dir / "missing").string(), std::string()}) {
    ScopedEnv ffmpeg("ORVANE_FFMPEG", value);
    auto r = transcribe::ffmpeg::resolve_ffmpeg();
    ASSERT_FALSE(r) << value;
    EXPECT_EQ(r.error().text(), "ORVANE_FFMPEG points to '" + value + "' but it is not an executable file.");
  }
}

TEST(ResolveFfmpeg, OverrideIsTakenBeforeTheSearchPath) {
  TempDir dir;
  ScopedEnv path("PATH", write_script(dir / "bin" / "ffmpeg", "").parent_path().string());
  ScopedEnv ffmpeg("ORVANE_FFMPEG", write_script(dir / "mine" / "ffmpeg", "").string());
  EXPECT_EQ(shown(transcribe::ffmpeg::resolve_ffmpeg()), (dir / "mine" / "ffmpeg").string());

  // A relative value is made absolute, so that later runs start the same file.
  ScopedCwd cwd(dir.path());
  ScopedEnv relative("ORVANE_FFMPEG", "mine/ffmpeg");
  EXPECT_EQ(shown(transcribe::ffmpeg::resolve_ffmpeg()), (fs::current_path() / "mine" / "ffmpeg").string());
}

TEST(ResolveFfmpeg, SearchPathRules) {
  TempDir dir;
  ScopedEnv ffmpeg("ORVANE_FFMPEG", std::nullopt);
  ScopedCwd cwd(dir.path());
  const fs::path here = fs::current_path();
  write_script(dir / "plain" / "ffmpeg", "", 0644);
  write_script(dir / "good" / "ffmpeg", "");
  write_script(dir / "ffmpeg", "");
  fs::create_directories(dir / "folder" / "ffmpeg");
  struct Case {
    std::string path;
    fs::path want;
  };
  const Case cases[] = {
      // Found on PATH before any fixed location (/usr/bin/ffmpeg may exist here).
      {(here / "good").string() + ":/usr/bin", here / "good" / "ffmpeg"},
      // Entries without an executable file named ffmpeg are passed over.
      {(here / "plain").string() + ":" + (here / "folder").string() + ":" + (here / "good").string(),
       here / "good" / "ffmpeg"},
      // Relative and empty entries mean the working directory.
      {"plain:good", here / "good" / "ffmpeg"},
      {"plain::good", here / "ffmpeg"},
      {"plain:", here / "ffmpeg"},
  };
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(shown(transcribe::ffmpeg::resolve_ffmpeg()), c.want.string()) << c.path;
  }
}

TEST(ResolveFfmpeg, FixedLocationsAfterTheSearchPath) {
  TempDir dir;
  ScopedEnv ffmpeg("ORVANE_FFMPEG", std::nullopt);
  write_script(dir / "plain" / "ffmpeg", "", 0644);
  write_script(dir / "good" / "ffmpeg", "");
  const std::string missing = (dir / "missing" / "ffmpeg").string();
  const std::string plain = (dir / "plain" / "ffmpeg").string();
  const std::string good = (dir / "good" / "ffmpeg").string();

  ScopedEnv path("PATH", (dir / "plain").string());
  const std::vector<std::string_view> with_good = {missing, plain, good};
  EXPECT_EQ(shown(transcribe::ffmpeg::resolve_ffmpeg_among(with_good)), good);

  const std::vector<std::string_view> without = {missing, plain};
  auto r = transcribe::ffmpeg::resolve_ffmpeg_among(without);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "No executable ffmpeg binary was found. Tried: PATH:ffmpeg, " + missing + ", " + plain +
                                  ". Install ffmpeg (Debian: sudo apt install ffmpeg) or set ORVANE_FFMPEG to an "
                                  "absolute ffmpeg path.");

  ScopedEnv no_path("PATH", std::nullopt);
  r = transcribe::ffmpeg::resolve_ffmpeg_among(without);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("No executable ffmpeg binary was found. Tried: PATH:ffmpeg, "));
}

TEST(LaunchableFfmpeg, ProbeOutcomes) {
  TempDir dir;
  struct Case {
    std::string body;
    std::string detail;  // empty: accepted
  };
  const Case cases[] = {
      {"[ \"$#\" = 1 ] && [ \"$1\" = -version ] && echo 'ffmpeg version 6.1 Copyright (c) 2000-2023'", ""},
      {"printf 'built with gcc\\n   FFmpeg Version 7.1\\n'", ""},
      {"echo 'ffmpeg version n7.0' >&2", ""},
      {"echo ffmpeg", "the launch probe did not report an ffmpeg version banner"},
      {"echo 'this is not ffmpeg version 1'", "the launch probe did not report an ffmpeg version banner"},
      {"exit 0", "the launch probe did not report an ffmpeg version banner"},
      {"printf 'first\\n  boom: bad option  \\n' >&2; exit 1",
       "the launch probe exited unsuccessfully: boom: bad option"},
      {"echo 'ffmpeg version 6'; exit 2", "the launch probe exited unsuccessfully"},
      {"printf 'boom\\n\\n' >&2; exit 1", "the launch probe exited unsuccessfully"},
      {"printf 'bad \\377 byte\\r\\n' >&2; exit 1", "the launch probe exited unsuccessfully: bad \xEF\xBF\xBD byte"},
      {"printf 'cut \\342\\202' >&2; exit 1", "the launch probe exited unsuccessfully: cut \xEF\xBF\xBD"},
      {"echo 'ffmpeg version 6'; kill -KILL $$", "the launch probe exited unsuccessfully"},
      {"yes 'ffmpeg version 6'", "the bounded launch probe failed: child stdout resource budget exceeded"},
      // Only the tail of stderr is kept, so a flood there runs into the wall clock.
      {"exec yes >&2", "the bounded launch probe timed out"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path program = write_script(dir / std::to_string(n++) / "ffmpeg", c.body);
    ScopedEnv ffmpeg("ORVANE_FFMPEG", program.string());
    auto r = transcribe::ffmpeg::resolve_launchable_ffmpeg();
    if (c.detail.empty()) {
      EXPECT_EQ(shown(r), program.string()) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().text(), unusable(program, c.detail)) << c.body;
    }
  }
}

TEST(LaunchableFfmpeg, ProgramThatCannotStart) {
  TempDir dir;
  const fs::path program = dir / "ffmpeg";
  test_support::write_text(program, "#!/nonexistent/interpreter\n");
  ::chmod(program.c_str(), 0755);
  ScopedEnv ffmpeg("ORVANE_FFMPEG", program.string());
  auto r = transcribe::ffmpeg::resolve_launchable_ffmpeg();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            unusable(program, "the bounded launch probe failed: No such file or directory (os error 2)"));
}

TEST(LaunchableFfmpeg, ProbeThatOutlivesItsLimitTimesOut) {
  TempDir dir;
  const fs::path program = write_script(dir / "ffmpeg", "echo 'ffmpeg version 6'; sleep 30");
  ScopedEnv ffmpeg("ORVANE_FFMPEG", program.string());
  auto r = transcribe::ffmpeg::resolve_launchable_ffmpeg();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), unusable(program, "the bounded launch probe timed out"));
}

TEST(LaunchableFfmpeg, NotFoundComesBackUnchanged) {
  TempDir dir;
  ScopedEnv ffmpeg("ORVANE_FFMPEG", (dir / "missing").string());
  EXPECT_EQ(shown(transcribe::ffmpeg::resolve_launchable_ffmpeg()), shown(transcribe::ffmpeg::resolve_ffmpeg()));
}

TEST(LaunchableFfmpeg, DebianFfmpegLaunches) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
  ScopedEnv ffmpeg("ORVANE_FFMPEG", std::nullopt);
  ScopedEnv path("PATH", "/usr/bin");
  EXPECT_EQ(shown(transcribe::ffmpeg::resolve_launchable_ffmpeg()), "/usr/bin/ffmpeg");
}

}  // namespace
}  // namespace orvane
