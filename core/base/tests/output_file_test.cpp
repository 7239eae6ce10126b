// A named output is written as what stands at its path, one row for each thing that may
// stand there: nothing and a regular file of the user's alone get the durable writer (a
// new file, never a part of one, keeping the old one's mode); a file with a second name
// or another owner is written in place, so it stays theirs; a file the user may not
// write (made read-only, another user's) is refused as a shell's `>` refuses it; a link
// leads to the file it names and stays a link; a FIFO, a terminal and a descriptor of
// this process are written into, never renamed over, and what reaches the terminal is
// shown, not obeyed; a folder, a link to nothing, a socket, a block device and a path
// that cannot be reached take nothing, stay as they were, and say why.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "orvane/base/util/files.hpp"
#include "orvane/base/util/output_file.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/read_end.hpp"

namespace orvane::base::util::output_file {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::arrived;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;

constexpr std::string_view text = "date,title\n2027-01-02,One \x1b]0;owned\x07\n";
constexpr std::string_view shown = "date,title\n2027-01-02,One \\x1B]0;owned\\x07\n";

std::string slurp(const fs::path& path) {
  auto read = read_file(path);
  return read ? *read : std::string("<unreadable>");
}

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  bool operator==(const Identity&) const = default;
};
void PrintTo(const Identity& id, std::ostream* os) {
  *os << "inode " << id.inode << ", mode " << std::oct << id.mode << std::dec;
}
std::optional<Identity> entry(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, st.st_mode, st.st_uid};
}

// Root writes through any mode, so the rows of a user's own rights are written by
// "nobody" when the test runs as root, in a folder given to them.
constexpr uid_t nobody = 65534;
bool root() { return ::geteuid() == 0; }
uid_t writer() { return root() ? nobody : ::geteuid(); }
void give(const fs::path& path) {
  if (root() && ::lchown(path.c_str(), nobody, nobody) != 0) ADD_FAILURE() << "could not give " << path;
}

// The write, made by the writer in a child process when that is not this process's user.
std::expected<void, IoError> write_as_writer(const fs::path& target) {
  if (!root()) return write(target, text);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(IoError::last_os_error());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
      ::_exit(2);
    const auto written = write(target, text);
    const std::string said =
        written ? "" : std::to_string(static_cast<int>(written.error().kind())) + " " + written.error().text();
    ::_exit(write_all(ends[1], said) ? 0 : 3);
  }
  ::close(ends[1]);
  auto said = read_fd(ends[0]);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!said || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(IoError(IoErrorKind::Other, "the writer as nobody did not report"));
  if (said->empty()) return {};
  const auto space = said->find(' ');
  return std::unexpected(IoError(static_cast<IoErrorKind>(std::stoi(said->substr(0, space))), said->substr(space + 1)));
}

// One thing standing at the path, made fresh for its row, and what must hold after the
// write.
struct Row {
  std::string what;
  Standing standing;
  std::function<fs::path(const fs::path& dir)> make;
  // Empty: the write succeeds; else the kind it fails with.
  std::optional<IoErrorKind> refused;
  // After the write: a failure names it.
  std::function<std::string(const fs::path& dir, const fs::path& target)> check;
  std::string says = {};     // what a refusal's words hold
  bool as_writer = false;    // written by a user without root's privilege
};

// The ends of a pipe, a pseudo-terminal and a file opened for appending, held open by the
// test for the rows that write into them.
struct Ends {
  int pipe_read = -1, pipe_write = -1;
  int master = -1;
  std::string terminal;
  int appending = -1;
  Ends() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) pipe_read = fds[0], pipe_write = fds[1];
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) terminal = ::ptsname(master);
  }
  ~Ends() {
    for (int fd : {pipe_read, pipe_write, master, appending})
      if (fd >= 0) ::close(fd);
  }
};

TEST(OutputFile, EachThingThatMayStandAtThePathIsWrittenAsWhatItIs) {
  Ends ends;
  ASSERT_GE(ends.pipe_write, 0);
  ASSERT_FALSE(ends.terminal.empty());
  // The terminal stays open on this side, so what the writer sends waits to be read.
  const int slave = ::open(ends.terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  int fifo_reader = -1;

  const std::vector<Row> rows = {
      {"nothing yet", Standing::Absent, [](const fs::path& d) { return d / "new.csv"; }, std::nullopt,
       [](const fs::path&, const fs::path& t) { return slurp(t) == text ? "" : "not written: " + slurp(t); }},
      {"a regular file, replaced whole by a new one", Standing::File,
       [](const fs::path& d) {
         write_text(d / "old.csv", "the user's\n");
         return d / "old.csv";
       },
       std::nullopt,
       [](const fs::path&, const fs::path& t) { return slurp(t) == text ? "" : "not replaced: " + slurp(t); }},
      {"a file of the user's with a mode of its own, replaced keeping it", Standing::File,
       [](const fs::path& d) {
         write_text(d / "shared.csv", "the user's\n");
         fs::permissions(d / "shared.csv", fs::perms(0640));
         return d / "shared.csv";
       },
       std::nullopt,
       [](const fs::path&, const fs::path& t) -> std::string {
         if (slurp(t) != text) return "not replaced: " + slurp(t);
         return (entry(t)->mode & 07777) == 0640 ? "" : "its mode was not kept";
       }},
      {"a file with a second name, written in place", Standing::File,
       [](const fs::path& d) {
         write_text(d / "one.csv", "the user's\n");
         fs::create_hard_link(d / "one.csv", d / "other.csv");
         return d / "one.csv";
       },
       std::nullopt,
       [](const fs::path& d, const fs::path& t) -> std::string {
         if (entry(t)->inode != entry(d / "other.csv")->inode) return "cut off from its other name";
         return slurp(d / "other.csv") == text ? "" : "the other name holds " + slurp(d / "other.csv");
       }},
      {"a file of another user's that this user may write, written in place", Standing::File,
       [](const fs::path& d) -> fs::path {
         if (!root()) return {};
         write_text(d / "theirs.csv", "theirs, a longer text than what replaces it: it is cut to the new one\n");
         fs::permissions(d / "theirs.csv", fs::perms(0666));
         if (::chown((d / "theirs.csv").c_str(), nobody, nobody) != 0) return {};
         return d / "theirs.csv";
       },
       std::nullopt,
       [](const fs::path&, const fs::path& t) -> std::string {
         if (slurp(t) != text) return "not written: " + slurp(t);
         return entry(t)->owner == nobody ? "" : "no longer its owner's";
       }},
      // Its group is the one a new file of the writer's would get: only its owner tells
      // it from the writer's own, which a rename would make it.
      {"a file of another user's in the writer's group, written in place", Standing::File,
       [](const fs::path& d) -> fs::path {
         if (!root()) return {};
         write_text(d / "grouped.csv", "theirs, a longer text than what replaces it: it is cut to the new one\n");
         fs::permissions(d / "grouped.csv", fs::perms(0664));
         if (::chown((d / "grouped.csv").c_str(), nobody, ::getegid()) != 0) return {};
         return d / "grouped.csv";
       },
       std::nullopt,
       [](const fs::path&, const fs::path& t) -> std::string {
         if (slurp(t) != text) return "not written: " + slurp(t);
         return entry(t)->owner == nobody ? "" : "no longer its owner's";
       }},
      {"a file the user made read-only", Standing::File,
       [](const fs::path& d) {
         give(d);
         write_text(d / "kept.csv", "the user's\n");
         fs::permissions(d / "kept.csv", fs::perms(0444));
         give(d / "kept.csv");
         return d / "kept.csv";
       },
       IoErrorKind::PermissionDenied,
       [](const fs::path&, const fs::path& t) { return slurp(t) == "the user's\n" ? "" : "replaced: " + slurp(t); },
       " is read-only; a command's output never replaces a file you made read-only", true},
      {"a file of another user's in a folder of the user's", Standing::File,
       [](const fs::path& d) -> fs::path {
         if (!root()) return {};
         give(d);
         write_text(d / "theirs.csv", "theirs\n");
         return d / "theirs.csv";
       },
       IoErrorKind::PermissionDenied,
       [](const fs::path&, const fs::path& t) -> std::string {
         if (slurp(t) != "theirs\n") return "replaced: " + slurp(t);
         return entry(t)->owner == 0 ? "" : "no longer its owner's";
       },
       " is another user's file, which you may not write", true},
      {"a file that may be run", Standing::File,
       [](const fs::path& d) {
         write_text(d / "notify.sh", "#!/bin/sh\n");
         fs::permissions(d / "notify.sh", fs::perms(0755));
         return d / "notify.sh";
       },
       IoErrorKind::PermissionDenied,
       [](const fs::path&, const fs::path& t) { return slurp(t) == "#!/bin/sh\n" ? "" : "replaced: " + slurp(t); },
       " is a file that may be run, a program or a script; a command's output never replaces one"},
      {"nothing yet, in a folder that is not there", Standing::Absent,
       [](const fs::path& d) { return d / "nodir" / "new.csv"; }, IoErrorKind::NotFound,
       [](const fs::path& d, const fs::path&) { return fs::exists(d / "nodir") ? "the folder was made" : ""; }},
      {"nothing yet, in a folder the user may not write", Standing::Absent,
       [](const fs::path& d) {
         give(d);
         fs::create_directories(d / "shut");
         fs::permissions(d / "shut", fs::perms(0555));
         give(d / "shut");
         return d / "shut" / "new.csv";
       },
       IoErrorKind::PermissionDenied,
       [](const fs::path& d, const fs::path&) { return fs::is_empty(d / "shut") ? "" : "something was made"; }, "",
       true},
      {"a link to a regular file", Standing::File,
       [](const fs::path& d) {
         write_text(d / "real.csv", "the user's\n");
         fs::create_symlink(d / "real.csv", d / "link.csv");
         return d / "link.csv";
       },
       std::nullopt,
       [](const fs::path& d, const fs::path& t) -> std::string {
         if (!fs::is_symlink(t)) return "the link was replaced";
         return slurp(d / "real.csv") == text ? "" : "the file it names holds " + slurp(d / "real.csv");
       }},
      {"a FIFO", Standing::Fifo,
       [&](const fs::path& d) {
         ::mkfifo((d / "pipe").c_str(), 0600);
         fifo_reader = ::open((d / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         return d / "pipe";
       },
       std::nullopt,
       [&](const fs::path&, const fs::path& t) -> std::string {
         if (!fs::is_fifo(fs::symlink_status(t))) return "the FIFO was replaced";
         const std::string got = arrived(fifo_reader, text);
         ::close(fifo_reader);
         return got == text ? "" : "the reader got " + got;
       }},
      {"a terminal", Standing::Device, [&](const fs::path&) { return fs::path(ends.terminal); }, std::nullopt,
       [&](const fs::path&, const fs::path&) -> std::string {
         const std::string got = arrived(ends.master, shown);
         return got == shown ? "" : "the terminal got " + got;
       }},
      {"a link to a terminal", Standing::Device,
       [&](const fs::path& d) {
         fs::create_symlink(ends.terminal, d / "tty");
         return d / "tty";
       },
       std::nullopt,
       [&](const fs::path&, const fs::path& t) -> std::string {
         if (!fs::is_symlink(t)) return "the link was replaced";
         const std::string got = arrived(ends.master, shown);
         return got == shown ? "" : "the terminal got " + got;
       }},
      // As /dev/stdout leads to /proc/self/fd/1, a link of the test's own leads to the
      // pipe's descriptor: what a fault renames over is the test's link, never a
      // system file.
      {"a link to this process's descriptor of a pipe", Standing::Descriptor,
       [&](const fs::path& d) {
         fs::create_symlink("/proc/self/fd/" + std::to_string(ends.pipe_write), d / "stdout");
         return d / "stdout";
       },
       std::nullopt,
       [&](const fs::path&, const fs::path& t) -> std::string {
         if (!fs::is_symlink(t)) return "the link was replaced";
         const std::string got = arrived(ends.pipe_read, text);
         return got == text ? "" : "the pipe got " + got;
       }},
      // `>> log` then `-o /dev/stdout`: the output goes after what the file held.
      {"a link to this process's descriptor of a file opened for appending", Standing::Descriptor,
       [&](const fs::path& d) {
         write_text(d / "log", "earlier\n");
         ends.appending = ::open((d / "log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         fs::create_symlink("/dev/fd/" + std::to_string(ends.appending), d / "out");
         return d / "out";
       },
       std::nullopt,
       [](const fs::path& d, const fs::path&) {
         return slurp(d / "log") == "earlier\n" + std::string(text) ? "" : "the file holds " + slurp(d / "log");
       }},
      {"a folder", Standing::Folder,
       [](const fs::path& d) {
         fs::create_directories(d / "folder");
         return d / "folder";
       },
       IoErrorKind::IsADirectory,
       [](const fs::path&, const fs::path& t) { return fs::is_empty(t) ? "" : "something went into the folder"; }},
      {"a link to nothing", Standing::DanglingLink,
       [](const fs::path& d) {
         fs::create_symlink(d / "gone.csv", d / "dangling.csv");
         return d / "dangling.csv";
       },
       IoErrorKind::NotFound,
       [](const fs::path& d, const fs::path& t) -> std::string {
         if (!fs::is_symlink(t)) return "the link was replaced";
         return fs::exists(d / "gone.csv") ? "what it names was made" : "";
       }},
      {"a socket", Standing::Socket,
       [](const fs::path& d) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string name = (d / "socket").string();
         name.copy(address.sun_path, sizeof address.sun_path - 1);
         (void)::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
         ::close(s);
         return d / "socket";
       },
       IoErrorKind::Unsupported,
       [](const fs::path&, const fs::path& t) { return fs::is_socket(fs::symlink_status(t)) ? "" : "replaced"; }},
      {"a name too long for a file", Standing::Unreachable,
       [](const fs::path& d) { return d / (std::string(300, 'a') + ".csv"); }, IoErrorKind::InvalidFilename,
       [](const fs::path& d, const fs::path&) { return fs::is_empty(d) ? "" : "something was made"; },
       " is too long a name: a file's name holds at most 255 bytes"},
      {"a path through a file", Standing::Unreachable,
       [](const fs::path& d) {
         write_text(d / "file", "the user's\n");
         return d / "file" / "new.csv";
       },
       IoErrorKind::NotADirectory,
       [](const fs::path& d, const fs::path&) { return slurp(d / "file") == "the user's\n" ? "" : "the file changed"; },
       " goes through a file as if it were a folder"},
      // A device number nothing answers to: a fault that wrote into it reaches no disk.
      {"a block device", Standing::BlockDevice,
       [](const fs::path& d) {
         ::mknod((d / "disk").c_str(), S_IFBLK | 0600, makedev(240, 0));
         return d / "disk";
       },
       IoErrorKind::Unsupported,
       [](const fs::path&, const fs::path& t) { return fs::is_block_file(fs::symlink_status(t)) ? "" : "replaced"; }},
  };

  std::set<Standing> covered;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const fs::path target = row.make(dir.path());
    if (target.empty() || (row.standing == Standing::BlockDevice && !fs::is_block_file(fs::symlink_status(target)))) {
      std::cerr << "what the row needs can be made only with root's privilege: it is not run\n";
      covered.insert(row.standing);
      continue;
    }
    covered.insert(row.standing);
    EXPECT_EQ(look(target).standing, row.standing);
    const auto before = entry(target);
    const auto written = row.as_writer ? write_as_writer(target) : write(target, text);
    if (row.refused) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind(), *row.refused) << written.error().text();
      if (!row.says.empty()) {
        EXPECT_TRUE(written.error().text().starts_with(target.string() + row.says)) << written.error().text();
      }
      EXPECT_EQ(entry(target), before);
    } else {
      EXPECT_TRUE(written) << written.error().text();
      // Only a regular file is renamed over; what else stood there is the same entry.
      if (row.standing != Standing::File && row.standing != Standing::Absent) EXPECT_EQ(entry(target), before);
      for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << "a staging file was left";
    }
    EXPECT_EQ(row.check(dir.path(), target), "");
  }
  for (int s = static_cast<int>(Standing::Absent); s <= static_cast<int>(Standing::Unreachable); ++s)
    EXPECT_TRUE(covered.contains(static_cast<Standing>(s))) << "a standing needs a row: " << s;
  ::close(slave);
}

// "-" is standard output, as Unix tools take it; a link leads to the file it names.
TEST(OutputFile, StandardOutputAndWhereALinkLeads) {
  const Found dash = look("-");
  EXPECT_EQ(dash.standing, Standing::Descriptor);
  EXPECT_EQ(dash.descriptor, STDOUT_FILENO);

  TempDir dir;
  fs::create_directories(dir / "real");
  write_text(dir / "real" / "export.csv", "x\n");
  fs::create_symlink(dir / "real", dir / "linked");
  fs::create_symlink(dir / "linked" / "export.csv", dir / "link.csv");
  const Found found = look(dir / "link.csv");
  EXPECT_TRUE(found.through_link);
  EXPECT_EQ(found.file, fs::canonical(dir / "real" / "export.csv"));
  // A file named "-" in a folder is a file.
  write_text(dir / "-", "x\n");
  EXPECT_EQ(look(dir / "-").standing, Standing::File);
}

}  // namespace
}  // namespace orvane::base::util::output_file
