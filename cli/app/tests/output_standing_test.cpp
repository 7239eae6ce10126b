// The installed `pellum` writes every file the command tree lets a command be named to
// write (`export -o`, `automate -o`, and one declared later without being named here) as
// what stands at the path, one row per thing that may stand there: nothing yet and a file
// of the user's get a whole new file; a link is followed and stays a link; a FIFO, a
// terminal, a name of the program's own standard output (as /dev/stdout is) and "-" are
// written into, never renamed over, and what reaches the terminal is shown, not obeyed;
// a file the user made read-only or another user's file (as `>` refuses them), a name too
// long, a link to the settings file or to nothing, a folder and a socket are refused with
// the path and why, and stay as they were; a file replaced keeps its mode, and one with a
// second name is written in place, so that name holds the output too. A command that
// writes a record beside its file refuses what has no folder of the user's beside it (a
// device, standard output). Each row is made in a folder of the test's own, so a fault
// replaces nothing of the system's.
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/cli_tree/parse.hpp"
#include "orvane/test_support/read_end.hpp"
#include "program.hpp"
#include "support_audio.hpp"

namespace orvane::cli_app {
namespace output_standing_test {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using testing::slurp;
using orvane::test_support::arrived;

// "<words> --option" of every argument declared as a file a command writes.
void file_outputs(const cli_tree::Command& command, const std::string& words, std::set<std::string>& out) {
  for (const cli_tree::Arg& arg : command.args)
    if (arg.has(cli_tree::Rule::Output)) out.insert(words + " --" + std::string(arg.long_name));
  for (const cli_tree::Command& sub : command.subcommands)
    file_outputs(sub, words.empty() ? std::string(sub.name) : words + " " + std::string(sub.name), out);
}

struct Writer {
  std::vector<std::string> args;  // "{}" is the path
  std::string begins;             // how what it writes begins
  bool record_beside = false;     // it writes a record beside the file it was named
};

std::map<std::string, Writer> writers() {
  return {
      {"export --output", {{"export", "--output", "{}"}, "date,title,type,duration,path\n"}},
      {"automate --output", {{"automate", "weekly-summary", "--output", "{}"}, "# Weekly Summary\n", true}},
  };
}

std::vector<std::string> with(std::vector<std::string> args, const fs::path& target) {
  for (auto& a : args)
    if (a == "{}") a = target.string();
  return args;
}

ino_t inode_of(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Root writes through any mode, so the rows of a user's own rights run as "nobody" when
// the test runs as root, over a home given to them for the row.
constexpr uid_t nobody = 65534;
bool root() { return ::geteuid() == 0; }
void give(const fs::path& path, uid_t to) {
  if (::lchown(path.c_str(), to, to) != 0) ADD_FAILURE() << "could not give " << path;
}
void give_home(const Home& home, uid_t to) {
  for (const auto& entry : fs::recursive_directory_iterator(home.root())) give(entry.path(), to);
  give(home.root(), to);
}

// A library of one meeting whose title carries a terminal's control sequence.
struct Library {
  Home home;
  fs::path meetings = home.meetings_folder();
  fs::path note = meetings / "2027-01-02-one.md";
  Library() {
    orvane::test_support::write_text(
        note, "---\ntitle: \"One \\e]0;owned\\a\"\ntype: meeting\ndate: 2027-01-02T09:00:00+00:00\n---\n\nbody\n");
    const fs::path prefix = home.root() / "prefix";
    const auto installed =
        orvane::test_support::run_tool({"/usr/bin/cmake", "--install", PELLUM_BUILD_DIR, "--prefix", prefix.string()});
    EXPECT_EQ(installed, "");
    home.use_program(prefix / "bin" / "pellum");
  }
};

// One thing standing at the path, made fresh in its own folder for each writer.
struct Row {
  std::string what;
  std::function<fs::path(const fs::path& dir)> make;  // gives what -o is given
  // Where what was written is read back, or the refusal's words after the path.
  std::function<std::string(const fs::path& dir, const Outcome& run)> got = {};
  std::string refused = {};
  std::string refused_beside = {};  // for a writer with a record beside, when it differs
  // What must still hold after the run, as a failure's words; empty when it does.
  std::function<std::string(const fs::path& dir, const fs::path& target)> holds = {};
  bool terminal = false;  // what it got passed a terminal
  bool unprivileged = false;  // run by a user without root's privilege
};

TEST(OutputsProgram, EveryNamedFileIsWrittenAsWhatStandsThere) {
  Library l;
  const auto table = writers();
  {
    std::set<std::string> declared, covered;
    file_outputs(cli_tree::Tree::declared().root(), "", declared);
    for (const auto& [key, _] : table) covered.insert(key);
    EXPECT_EQ(declared, covered) << "a file output the command tree declares needs a row here";
  }
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string terminal = ::ttyname(slave);
  int fifo_reader = -1;
  std::map<fs::path, ino_t> before;
  const std::string settings = slurp(l.home.config());
  const std::string note_end = l.note.filename().string() + "\n";

  const std::vector<Row> rows = {
      {"nothing yet", [](const fs::path& d) { return d / "new.out"; },
       [](const fs::path& d, const Outcome&) { return slurp(d / "new.out"); }},
      {"a file of the user's, replaced by a whole new one",
       [&](const fs::path& d) {
         orvane::test_support::write_text(d / "mine.out", "the user's\n");
         before[d] = inode_of(d / "mine.out");
         return d / "mine.out";
       },
       [](const fs::path& d, const Outcome&) { return slurp(d / "mine.out"); }, {}, {},
       [&](const fs::path& d, const fs::path& t) -> std::string {
         if (inode_of(t) == before[d]) return "written in place, not renamed into place";
         for (const auto& e : fs::directory_iterator(d))
           if (e.path().filename().string().starts_with(".tmp")) return "a staging file was left";
         return "";
       }},
      {"a file of the user's with a mode of its own, which it keeps",
       [](const fs::path& d) {
         orvane::test_support::write_text(d / "shared.out", "the user's\n");
         fs::permissions(d / "shared.out", fs::perms(0640));
         return d / "shared.out";
       },
       [](const fs::path& d, const Outcome&) { return slurp(d / "shared.out"); }, {}, {},
       [](const fs::path&, const fs::path& t) -> std::string {
         struct stat st{};
         return ::stat(t.c_str(), &st) == 0 && (st.st_mode & 07777) == 0640 ? "" : "its mode was not kept";
       }},
      {"a file with a second name, which holds the output too",
       [](const fs::path& d) {
         orvane::test_support::write_text(d / "one.out", "the user's\n");
         fs::create_hard_link(d / "one.out", d / "other.out");
         return d / "one.out";
       },
       [](const fs::path& d, const Outcome&) { return slurp(d / "other.out"); }, {}, {},
       [](const fs::path& d, const fs::path& t) {
         return inode_of(t) == inode_of(d / "other.out") ? "" : "cut off from its other name";
       }},
      {"a file the user made read-only",
       [](const fs::path& d) {
         orvane::test_support::write_text(d / "kept.out", "the user's\n");
         fs::permissions(d / "kept.out", fs::perms(0444));
         if (root()) give(d / "kept.out", nobody);
         return d / "kept.out";
       },
       {}, " is read-only; a command's output never replaces a file you made read-only. Choose another path.\n", {},
       [](const fs::path&, const fs::path& t) { return slurp(t) == "the user's\n" ? "" : "replaced"; }, false, true},
      // Made by root, which only a test run as root can make another user's.
      {"a file of another user's in a folder of the user's",
       [](const fs::path& d) -> fs::path {
         if (!root()) return {};
         orvane::test_support::write_text(d / "theirs.out", "theirs\n");
         give(d / "theirs.out", 0);
         return d / "theirs.out";
       },
       {}, " is another user's file, which you may not write; a command's output never replaces it.", {},
       [](const fs::path&, const fs::path& t) { return slurp(t) == "theirs\n" ? "" : "replaced"; }, false, true},
      {"a file that may be run, a script of the user's",
       [](const fs::path& d) {
         orvane::test_support::write_text(d / "notify.sh", "#!/bin/sh\n");
         fs::permissions(d / "notify.sh", fs::perms(0755));
         return d / "notify.sh";
       },
       {}, " is a file that may be run, a program or a script; a command's output never replaces one. Choose another "
           "path.\n",
       {}, [](const fs::path&, const fs::path& t) { return slurp(t) == "#!/bin/sh\n" ? "" : "replaced"; }},
      {"a name too long for a file", [](const fs::path& d) { return d / (std::string(300, 'n') + ".out"); }, {},
       " is too long a name: a file's name holds at most 255 bytes, and a whole path 4095. Choose another path.\n", {},
       [](const fs::path& d, const fs::path&) { return fs::is_empty(d) ? "" : "something was made"; }},
      {"a link to a file of the user's",
       [](const fs::path& d) {
         orvane::test_support::write_text(d / "real.out", "the user's\n");
         fs::create_symlink(d / "real.out", d / "link.out");
         return d / "link.out";
       },
       [](const fs::path& d, const Outcome&) { return slurp(d / "real.out"); }, {}, {},
       [](const fs::path&, const fs::path& t) { return fs::is_symlink(t) ? "" : "the link was replaced"; }},
      {"a link to the settings file",
       [&](const fs::path& d) {
         fs::create_symlink(l.home.config(), d / "settings.out");
         return d / "settings.out";
       },
       {}, " (that is " + l.home.config().string() + ") is your settings file; a command's output never replaces it.",
       {},
       [&](const fs::path&, const fs::path& t) -> std::string {
         if (!fs::is_symlink(t)) return "the link was replaced";
         return slurp(l.home.config()) == settings ? "" : "the settings changed";
       }},
      {"a link to nothing",
       [](const fs::path& d) {
         fs::create_symlink(d / "gone.out", d / "dangling.out");
         return d / "dangling.out";
       },
       {}, " is a link to {dir}/gone.out, which is not there", {},
       [](const fs::path& d, const fs::path& t) -> std::string {
         if (!fs::is_symlink(t)) return "the link was replaced";
         return fs::exists(d / "gone.out") ? "what it names was made" : "";
       }},
      {"a FIFO",
       [&](const fs::path& d) {
         ::mkfifo((d / "pipe").c_str(), 0600);
         fifo_reader = ::open((d / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         return d / "pipe";
       },
       [&](const fs::path&, const Outcome&) {
         std::string got = arrived(fifo_reader, {});
         ::close(fifo_reader);
         return got;
       },
       {}, {}, [](const fs::path&, const fs::path& t) { return fs::is_fifo(fs::symlink_status(t)) ? "" : "replaced"; }},
      {"a terminal", [&](const fs::path&) { return fs::path(terminal); },
       [&](const fs::path&, const Outcome&) { return arrived(master, note_end); }, {}, " is a device", {}, true},
      {"a link to a terminal",
       [&](const fs::path& d) {
         fs::create_symlink(terminal, d / "tty");
         return d / "tty";
       },
       [&](const fs::path&, const Outcome&) { return arrived(master, note_end); }, {}, " is a device",
       [](const fs::path&, const fs::path& t) { return fs::is_symlink(t) ? "" : "the link was replaced"; }, true},
      {"a name of the program's standard output, as /dev/stdout is",
       [](const fs::path& d) {
         fs::create_symlink("/proc/self/fd/1", d / "stdout");
         return d / "stdout";
       },
       [](const fs::path&, const Outcome& r) { return r.out; }, {}, " is one of this run's open descriptors",
       [](const fs::path&, const fs::path& t) { return fs::is_symlink(t) ? "" : "the link was replaced"; }},
      {"-", [](const fs::path&) { return fs::path("-"); }, [](const fs::path&, const Outcome& r) { return r.out; }, {},
       " is standard output", [](const fs::path& d, const fs::path&) {
         return fs::exists(d / "-") ? "a file named - was written" : "";
       }},
      {"a folder",
       [](const fs::path& d) {
         fs::create_directories(d / "folder");
         return d / "folder";
       },
       {}, " is a folder", {},
       [](const fs::path&, const fs::path& t) { return fs::is_empty(t) ? "" : "written into"; }},
      {"a socket",
       [](const fs::path& d) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         (d / "socket").string().copy(address.sun_path, sizeof address.sun_path - 1);
         (void)::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
         ::close(s);
         return d / "socket";
       },
       {}, " is a socket", {},
       [](const fs::path&, const fs::path& t) { return fs::is_socket(fs::symlink_status(t)) ? "" : "replaced"; }},
  };

  int n = 0;
  for (const auto& [key, writer] : table) {
    for (const Row& row : rows) {
      SCOPED_TRACE(key + ": " + row.what);
      const fs::path dir = l.home.root() / "rows" / std::to_string(++n);
      fs::create_directories(dir);
      const bool as_nobody = row.unprivileged && root();
      if (as_nobody) give_home(l.home, nobody);
      const fs::path target = row.make(dir);
      if (target.empty()) {
        std::cerr << "what the row needs is made only by root: it is not run\n";
        continue;
      }
      l.home.run_in(dir);
      if (as_nobody) l.home.run_as(nobody);
      const Outcome r = l.home.run(with(writer.args, target), {{"SPDLOG_LEVEL", "off"}});
      l.home.run_as(std::nullopt);
      std::string refused = writer.record_beside && !row.refused_beside.empty() ? row.refused_beside : row.refused;
      if (const auto at = refused.find("{dir}"); at != std::string::npos) refused.replace(at, 5, dir.string());
      if (!refused.empty()) {
        EXPECT_EQ(r.code(), 1) << r.err;
        EXPECT_TRUE(r.err.starts_with("Error: --output " + target.string() + refused)) << r.err;
      } else {
        EXPECT_EQ(r.code(), 0) << r.err;
        const std::string got = row.got(dir, r);
        EXPECT_TRUE(got.starts_with(writer.begins)) << got;
        if (row.terminal) {
          EXPECT_NE(got.find("One \\x1B]0;owned\\x07"), std::string::npos) << got;
          EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
        }
      }
      if (row.holds) EXPECT_EQ(row.holds(dir, target), "");
      if (as_nobody) give_home(l.home, 0);
    }
  }
  l.home.run_in(std::nullopt);
  ::close(slave);
  ::close(master);
}

// Every file output of the command tree, into a folder that takes no new file: one that
// is not there (made by a command that makes its folders, else named), one the user may
// not write, and one not there inside one the user may not write. The folder is named
// and nothing changes: a file of the user's there keeps its bytes, and a command that
// writes a record beside its file refuses before it writes either, even where the file
// itself could be written in place. Run by a user without root's privilege.
TEST(OutputsProgram, AFolderThatTakesNoNewFileIsNamedAndNothingChanges) {
  Library l;
  const std::map<std::string, bool> makes_folders = {{"export --output", false}, {"automate --output", true}};
  {
    std::set<std::string> declared, covered;
    file_outputs(cli_tree::Tree::declared().root(), "", declared);
    for (const auto& [key, _] : makes_folders) covered.insert(key);
    EXPECT_EQ(declared, covered) << "a file output the command tree declares needs a row here";
  }
  const auto table = writers();
  struct Row {
    std::string what;
    std::function<fs::path(const fs::path& dir)> make;  // gives what -o is given
    fs::path named;                                     // the folder the refusal names, from `dir`
    std::string why;                                    // what it says of it
    bool in_place = false;  // the file could be written in place, without a new file
    // What a command that makes no folder names instead, when it differs.
    fs::path named_unmade = {};
    std::string why_unmade = {};
  };
  const std::vector<Row> rows = {
      {"a folder that is not there", [](const fs::path& d) { return d / "nodir" / "new.out"; }, "nodir",
       "the folder {} is not there"},
      {"a folder the user may not write",
       [](const fs::path& d) {
         fs::create_directories(d / "shut");
         orvane::test_support::write_text(d / "shut" / "mine.out", "the user's\n");
         return d / "shut" / "mine.out";
       },
       "shut", "{} is a folder you may not write into"},
      {"a file with a second name in a folder the user may not write",
       [](const fs::path& d) {
         fs::create_directories(d / "shut");
         orvane::test_support::write_text(d / "shut" / "one.out", "the user's\n");
         fs::create_hard_link(d / "shut" / "one.out", d / "other.out");
         return d / "shut" / "one.out";
       },
       "shut", "{} is a folder you may not write into", true},
      {"a folder not there, in one the user may not write",
       [](const fs::path& d) {
         fs::create_directories(d / "shut");
         return d / "shut" / "nodir" / "new.out";
       },
       "shut", "{} is a folder you may not write into", false, "shut/nodir", "the folder {} is not there"},
  };
  int n = 0;
  for (const auto& [key, writer] : table)
    for (const Row& row : rows) {
      SCOPED_TRACE(key + ": " + row.what);
      const fs::path dir = l.home.root() / "folders" / std::to_string(++n);
      fs::create_directories(dir);
      const fs::path target = row.make(dir);
      if (fs::exists(dir / "shut")) fs::permissions(dir / "shut", fs::perms(0555));
      if (root()) give_home(l.home, nobody);
      const auto snapshot = [&] {
        std::map<std::string, std::string> seen;
        for (const auto& e : fs::recursive_directory_iterator(dir))
          seen[e.path().string()] = e.is_regular_file() ? slurp(e.path()) : "";
        return seen;
      };
      const auto before = snapshot();
      l.home.run_in(dir);
      if (root()) l.home.run_as(nobody);
      const Outcome r = l.home.run(with(writer.args, target), {{"SPDLOG_LEVEL", "off"}});
      l.home.run_as(std::nullopt);
      l.home.run_in(std::nullopt);
      if (root()) give_home(l.home, 0);
      const bool missing_made = row.named == "nodir" && makes_folders.at(key);
      if (missing_made || (row.in_place && !writer.record_beside)) {
        EXPECT_EQ(r.code(), 0) << r.err;
        EXPECT_TRUE(slurp(target).starts_with(writer.begins)) << slurp(target);
      } else {
        const bool unmade = !makes_folders.at(key) && !row.named_unmade.empty();
        std::string why = unmade ? row.why_unmade : row.why;
        why.replace(why.find("{}"), 2, (dir / (unmade ? row.named_unmade : row.named)).string());
        EXPECT_EQ(r.code(), 1) << r.err;
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(), before) << "something changed";
      }
      if (fs::exists(dir / "shut")) fs::permissions(dir / "shut", fs::perms(0755));
    }
}

// The settings file of the `pellum` beside `pellum-app` (the desktop's, in its home) and of
// one alone (at ~/.config/orvane/config.toml), with no variable naming either: no file
// output of either program replaces the one it reads.
TEST(OutputsProgram, NeitherProgramsDefaultSettingsFileIsAnOutput) {
  Library l;
  const fs::path root = l.home.root();
  // The build's program in a folder of its own, as home_test lays one.
  const fs::path alone = root / "alone" / "bin" / "pellum";
  fs::create_directories(alone.parent_path());
  if (::link(PELLUM_BINARY, alone.c_str()) != 0) fs::copy_file(PELLUM_BINARY, alone);
  const std::map<std::string, std::string> unset = {{"ORVANE_DATA_DIR", ""},      {"ORVANE_HOME", ""},
                                                    {"ORVANE_CONFIG_PATH", ""},   {"XDG_CONFIG_HOME", ""},
                                                    {"SPDLOG_LEVEL", "off"}};
  const struct {
    fs::path program;
    fs::path settings;
  } programs[] = {
      {root / "prefix" / "bin" / "pellum", root / ".pellum" / "config.toml"},
      {alone, root / ".config" / "orvane" / "config.toml"},
  };
  for (const auto& program : programs) {
    l.home.use_program(program.program);
    const std::string settings = "output_dir = \"" + l.meetings.string() + "\"\n";
    fs::create_directories(program.settings.parent_path());
    orvane::test_support::write_text(program.settings, settings);
    for (const auto& [key, writer] : writers()) {
      SCOPED_TRACE(program.program.string() + ": " + key);
      const Outcome r = l.home.run(with(writer.args, program.settings), unset);
      EXPECT_EQ(r.code(), 1) << r.err;
      EXPECT_EQ(r.err, "Error: --output " + program.settings.string() +
                           " is your settings file; a command's output never replaces it. Choose another path.\n");
      EXPECT_EQ(slurp(program.settings), settings);
    }
  }
}

}  // namespace output_standing_test
}  // namespace orvane::cli_app
