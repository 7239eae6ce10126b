// The update checks against archives this test builds member by member (libarchive's
// writer, so links, FIFOs, "../" and absolute names can be made at all) and signatures
// made by the minisign program itself: the listing rule, the member types, the bundle's
// identifier and version, the signature forms, and the unpacking the install uses.
#include "orvane/desktop_updates/update_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include "orvane/base/text/encoding.hpp"
#include "orvane/test_support/env.hpp"

extern char** environ;

namespace orvane::desktop_updates::commands {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// A check's failure as the user reads it; empty when it passed.
template <class T>
std::string failure(const std::expected<T, UpdateError>& checked) {
  return checked ? std::string() : checked.error().text();
}

enum class Kind { file, directory, symlink, hardlink, fifo, device };

struct Member {
  Member(std::string name_, Kind kind_ = Kind::file, std::string contents_ = {}, mode_t perm_ = 0644)
      : name(std::move(name_)), kind(kind_), contents(std::move(contents_)), perm(perm_) {}
  std::string name;
  Kind kind;
  std::string contents;  // a file's bytes, or a link's target
  mode_t perm;
};

// A tar archive of `members` in order, gzip-compressed unless asked otherwise.
std::string make_archive(const std::vector<Member>& members, bool gzip = true) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.perm);
    archive_entry_set_uid(e, 4242);
    switch (m.kind) {
      case Kind::file:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(m.contents.size()));
        break;
      case Kind::directory:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case Kind::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.contents.c_str());
        break;
      case Kind::hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.contents.c_str());
        break;
      case Kind::fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
      case Kind::device:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdev(e, makedev(1, 3));
        break;
    }
    archive_write_header(a, e);
    if (m.kind == Kind::file) archive_write_data(a, m.contents.data(), m.contents.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string manifest(std::string_view identifier, std::string_view version) {
  return fmt::format(R"({{"identifier":"{}","version":"{}"}})", identifier, version);
}

std::vector<Member> bundle(std::string_view version = "1.5.0", std::string_view identifier = "com.pellum.desktop") {
  return {{"./", Kind::directory},
          {"./Pellum.app/", Kind::directory, "", 0700},
          {"./Pellum.app/manifest.json", Kind::file, manifest(identifier, version), 0600},
          {"./Pellum.app/bin/", Kind::directory},
          {"./Pellum.app/bin/pellum-app", Kind::file, "#!/bin/sh\n", 04775}};
}

TEST(UpdateArchive, TheListingRule) {
  const struct {
    std::vector<std::string> names;
    std::string error;  // empty: passes
  } cases[] = {
      {{"./", "./Pellum.app/", "./Pellum.app/Contents/Info.plist"}, ""},
      {{"Pellum.app"}, ""},
      {{"", "./", "Pellum.app/x"}, ""},
      {{"./"}, "The update archive is empty."},
      {{}, "The update archive is empty."},
      {{"Pellum.app/", "Pellum.app/../evil"}, "The update contains an unexpected file (Pellum.app/../evil)."},
      {{"Pellum.app/Contents/../../x"}, "The update contains an unexpected file (Pellum.app/Contents/../../x)."},
      {{"././Pellum.app"}, "The update contains an unexpected file (./Pellum.app)."},
      {{"Other.app/x"}, "The update contains an unexpected file (Other.app/x)."},
      {{"Pellum.app2/x"}, "The update contains an unexpected file (Pellum.app2/x)."},
      {{"._Pellum.app"}, "The update contains an unexpected file (._Pellum.app)."},
      {{"/Pellum.app/x"}, "The update contains an unexpected file (/Pellum.app/x)."},
      {{"./.."}, "The update contains an unexpected file (..)."},
  };
  for (const auto& c : cases) {
    const auto checked = check_update_listing(c.names);
    if (c.error.empty())
      EXPECT_TRUE(checked) << c.names.size() << " names: " << checked.error().text();
    else
      EXPECT_EQ(failure(checked), c.error) << c.error;
  }
}

// Only regular files and folders unpack: a link could point the writes outside the
// staging folder, and a FIFO or device has no business in an application.
TEST(UpdateArchive, AMemberThatIsNotAFileOrFolderRefusesTheWholeUpdate) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const struct {
    Member member;
    std::string shown;
  } cases[] = {
      {{"./Pellum.app/lib", Kind::symlink, "/etc"}, "Pellum.app/lib"},
      {{"Pellum.app/bin/again", Kind::hardlink, "Pellum.app/bin/pellum-app"}, "Pellum.app/bin/again"},
      {{"Pellum.app/pipe", Kind::fifo}, "Pellum.app/pipe"},
      {{"Pellum.app/null", Kind::device}, "Pellum.app/null"},
      {{"Pellum.app/../escaped", Kind::file, "x"}, "Pellum.app/../escaped"},
      {{"/tmp/absolute", Kind::file, "x"}, "/tmp/absolute"},
  };
  for (const auto& c : cases) {
    auto members = bundle();
    members.push_back(c.member);
    // A file after the bad member: had the check written through a link, it would land there.
    members.push_back({"./Pellum.app/lib/passwd", Kind::file, "x"});
    const std::string bytes = make_archive(members);
    const std::string expected = fmt::format("The update contains an unexpected file ({}).", c.shown);
    EXPECT_EQ(failure(verify_update_archive(bytes, "1.5.0", "1.4.0", "com.pellum.desktop")), expected);
    TempDir dir;
    EXPECT_EQ(failure(extract_update_archive(bytes, dir / "1.5.0")), expected);
    EXPECT_FALSE(fs::exists(dir / "1.5.0")) << c.shown;
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(UpdateArchive, TheArchiveItselfMustBeAGzipCompressedTarFile) {
  const auto unreadable = [](const std::string& bytes) {
    const auto checked = verify_update_archive(bytes, "1.5.0", "1.4.0", "com.pellum.desktop");
    return !checked && checked.error().text().starts_with("The update archive is unreadable: ");
  };
  EXPECT_TRUE(unreadable("not an archive at all"));
  EXPECT_TRUE(unreadable(""));
  EXPECT_TRUE(unreadable(make_archive(bundle(), false)));  // a tar file, not compressed
  const std::string whole = make_archive(bundle());
  EXPECT_TRUE(unreadable(whole.substr(0, whole.size() / 2)));
  EXPECT_EQ(
      failure(verify_update_archive(make_archive({{"./", Kind::directory}}), "1.5.0", "1.4.0", "com.pellum.desktop")),
      "The update archive is empty.");
}

TEST(UpdateArchive, TheBundleMustNameThisAppAndTheOfferedNewerVersion) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const auto check = [](std::vector<Member> members) {
    return verify_update_archive(make_archive(members), "1.5.0", "1.4.0", "com.pellum.desktop");
  };
  EXPECT_TRUE(check(bundle()));
  EXPECT_EQ(failure(check(bundle("1.5.0", "com.pellum.desktop.dev"))),
            "The update is a different app. It was not installed.");
  EXPECT_EQ(failure(check(bundle("1.4.1"))), "The downloaded app is version 1.4.1, not the offered 1.5.0.");
  EXPECT_TRUE(check(bundle(" 1.5.0\\n")));  // a JSON escape: the value ends in a line feed
  const std::string missing = "The update is missing its app information.";
  EXPECT_EQ(failure(check({{"Pellum.app/", Kind::directory}})), missing);
  EXPECT_EQ(failure(check({{"Pellum.app/manifest.json", Kind::file, "[1]"}})), missing);
  EXPECT_EQ(
      failure(check({{"Pellum.app/manifest.json", Kind::file, R"({"identifier":"com.pellum.desktop","version":5})"}})),
      missing);
  // Each check stages in a folder of its own and leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  ScopedEnv gone("TMPDIR", (tmp / "gone").string());
  const auto unstaged = check(bundle());
  ASSERT_FALSE(unstaged);
  EXPECT_TRUE(unstaged.error().text().starts_with("Could not prepare the update check: ")) << unstaged.error().text();
}

TEST(UpdateArchive, EachCheckStagesInAFreshFolderOfItsOwn) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  // A link planted under the plain name is neither followed nor removed.
  const fs::path planted = tmp / std::string(update_check_prefix);
  fs::create_directory_symlink(tmp / "elsewhere", planted);
  const int watch = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, tmp.path().c_str(), IN_CREATE), 0);
  const std::string bytes = make_archive(bundle());
  ASSERT_TRUE(verify_update_archive(bytes, "1.5.0", "1.4.0", "com.pellum.desktop"));
  ASSERT_TRUE(verify_update_archive(bytes, "1.5.0", "1.4.0", "com.pellum.desktop"));
  std::vector<std::string> made;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0) made.emplace_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  ::close(watch);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_NE(made[0], made[1]);
  for (const std::string& name : made) {
    EXPECT_TRUE(name.starts_with(update_check_prefix)) << name;
    EXPECT_EQ(name.size(), update_check_prefix.size() + 6) << name;
    EXPECT_FALSE(fs::exists(tmp / name)) << name;
  }
  EXPECT_TRUE(fs::is_symlink(planted));
}

TEST(UpdateArchive, ExtractionWritesPlainModesAndNothingOfTheOwner) {
  TempDir dir;
  const fs::path into = dir / "1.5.0";
  ASSERT_TRUE(extract_update_archive(make_archive(bundle()), into));
  const fs::path app = into / "Pellum.app";
  EXPECT_EQ(test_support::read_text(app / "manifest.json"), manifest("com.pellum.desktop", "1.5.0"));
  EXPECT_EQ(test_support::mode_of(into) & 07777, 0755u);
  EXPECT_EQ(test_support::mode_of(app) & 07777, 0755u);
  EXPECT_EQ(test_support::mode_of(app / "manifest.json") & 07777, 0644u);
  EXPECT_EQ(test_support::mode_of(app / "bin" / "pellum-app") & 07777, 0755u);  // set-uid dropped
  struct stat st {};
  ASSERT_EQ(::stat((app / "manifest.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::getuid());
  // A folder already there is never unpacked into.
  EXPECT_FALSE(extract_update_archive(make_archive(bundle()), into));
  EXPECT_TRUE(fs::exists(app / "manifest.json"));
}

TEST(UpdateArchive, VersionRule) {
  const struct {
    const char* downloaded;
    const char* offered;
    const char* installed;
    std::string error;  // empty: passes
  } cases[] = {
      {"1.4.1", "1.4.1", "1.4.0", ""},
      {"1.4.0", "1.4.0", "1.4.0", "Version 1.4.0 is not newer than the installed 1.4.0."},
      {"1.4.0", "1.4.1", "1.3.0", "The downloaded app is version 1.4.0, not the offered 1.4.1."},
      {"2.0.0-beta.1", "2.0.0-beta.1", "1.9.9", ""},
      {"2.0.0-beta.1", "2.0.0-beta.1", "2.0.0", "Version 2.0.0-beta.1 is not newer than the installed 2.0.0."},
      {" 1.4.0\n", "1.4.0", "1.3.9", ""},
      {"v1.4.0", "1.4.0", "1.3.9", "The update has an unreadable version."},
      {"1.4.0", "1.4", "1.3.9", "The update has an unreadable version."},
      {"1.4.0", "1.4.0", "", "The update has an unreadable version."},
      {"1.4.0\xff", "1.4.0", "1.3.9", "The update has an unreadable version."},
      // Build metadata counts: it must match the offer, and it is the last key of the order.
      {"1.4.0+2", "1.4.0+1", "1.3.0", "The downloaded app is version 1.4.0+2, not the offered 1.4.0+1."},
      {"1.4.0+b", "1.4.0+b", "1.4.0+a", ""},
      {"1.4.0+a", "1.4.0+a", "1.4.0+a", "Version 1.4.0+a is not newer than the installed 1.4.0+a."},
      {"1.4.0+a", "1.4.0+a", "1.4.0", ""},
      // Byte by byte, so "10" sorts below "9".
      {"1.4.0+10", "1.4.0+10", "1.4.0+9", "Version 1.4.0+10 is not newer than the installed 1.4.0+9."},
      {"1.4.0-rc.1+z", "1.4.0-rc.1+z", "1.4.0", "Version 1.4.0-rc.1+z is not newer than the installed 1.4.0."},
  };
  for (const auto& c : cases) {
    const auto checked = check_update_version(c.downloaded, c.offered, c.installed);
    if (c.error.empty())
      EXPECT_TRUE(checked) << c.downloaded << " vs " << c.installed << ": " << checked.error().text();
    else
      EXPECT_EQ(failure(checked), c.error) << c.downloaded;
  }
}

TEST(UpdateArchive, NoKeyInTheBuildFailsTheInstall) {
  desktop_assets::Settings settings;
  EXPECT_FALSE(updater_public_key(settings));
  settings.updater.pubkey = "  ";
  EXPECT_FALSE(updater_public_key(settings));
  settings.updater.pubkey = "dW50cnVzdGVk";
  EXPECT_EQ(updater_public_key(settings), "dW50cnVzdGVk");
}

// Runs a program to its end; true when it succeeded.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Key pairs and signatures from the minisign program, as a release is signed.
class Minisign : public ::testing::Test {
 protected:
  struct Key {
    fs::path secret;
    std::string pubkey;  // base64 of the public-key file, as the build carries it
  };

  Key make_key(const std::string& name) {
    const fs::path pub = dir_ / (name + ".pub"), sec = dir_ / (name + ".key");
    EXPECT_TRUE(run({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}));
    return {sec, base::text::base64(test_support::read_text(pub))};
  }

  // The signature of `bytes` (base64 of the signature file), legacy when asked.
  std::string sign(const Key& key, const std::string& bytes, bool legacy = false) {
    const fs::path file = dir_ / "update.tar.gz", sig = dir_ / "update.tar.gz.minisig";
    test_support::write_text(file, bytes);
    std::vector<std::string> argv = {"minisign", "-S",         "-s", key.secret.string(), "-m", file.string(),
                                     "-x",       sig.string(), "-t", "pellum 1.5.0"};
    if (legacy) argv.push_back("-l");
    EXPECT_TRUE(run(argv));
    return base::text::base64(test_support::read_text(sig));
  }

  static std::string signature_file(const std::string& base64) { return *base::text::base64_decode(base64); }

  TempDir dir_;
};

TEST_F(Minisign, PrehashedAndLegacySignaturesOfTheArchiveVerify) {
  const Key key = make_key("release");
  const std::string bytes = make_archive(bundle());
  const std::string prehashed = sign(key, bytes);
  ASSERT_NE(signature_file(prehashed).find("\nRU"), std::string::npos);  // "ED": prehashed
  EXPECT_TRUE(verify_update_signature(bytes, prehashed, key.pubkey));
  const std::string legacy = sign(key, bytes, true);
  ASSERT_NE(signature_file(legacy).find("\nRW"), std::string::npos);  // "Ed": legacy
  EXPECT_TRUE(verify_update_signature(bytes, legacy, key.pubkey));

  // The key line alone reads as the key too.
  const std::string key_file = signature_file(key.pubkey);
  EXPECT_TRUE(verify_update_signature(bytes, prehashed, base::text::base64(key_file.substr(key_file.find('\n') + 1))));

  std::string changed = bytes;
  changed[changed.size() / 2] ^= 1;
  for (const auto& signature : {prehashed, legacy})
    EXPECT_EQ(failure(verify_update_signature(changed, signature, key.pubkey)),
              "Signature verification failed: the signature does not match the file");
}

TEST_F(Minisign, AnotherKeyOrAnEditedTrustedCommentFailsTheLastStep) {
  const Key release = make_key("release"), other = make_key("other");
  const std::string bytes = make_archive(bundle());
  const auto by_other = verify_update_signature(bytes, sign(other, bytes), release.pubkey);
  ASSERT_FALSE(by_other);
  EXPECT_TRUE(by_other.error().text().starts_with("Signature verification failed: the signature was made with key "))
      << by_other.error().text();

  std::string file = signature_file(sign(release, bytes));
  file.replace(file.find("pellum 1.5.0"), 12, "pellum 9.9.9");
  EXPECT_EQ(failure(verify_update_signature(bytes, base::text::base64(file), release.pubkey)),
            "Signature verification failed: the trusted comment's signature does not match");
}

TEST_F(Minisign, EachEarlierStepHasItsOwnDiagnostic) {
  const Key key = make_key("release");
  const std::string bytes = "archive";
  const std::string good = sign(key, bytes);
  const auto fails_with = [&](std::string_view signature, std::string_view pubkey, std::string_view prefix) {
    const auto checked = verify_update_signature(bytes, signature, pubkey);
    EXPECT_FALSE(checked) << prefix;
    if (!checked) {
      EXPECT_TRUE(checked.error().text().starts_with(prefix)) << checked.error().text();
    }
  };
  fails_with(good, "not base64!", "Failed to decode updater pubkey: ");
  fails_with(good, base::text::base64("\xff\xfe"), "Failed to parse updater pubkey: ");
  fails_with("%%%%", key.pubkey, "Failed to decode release signature: ");
  fails_with(base::text::base64("\xc3\x28"), key.pubkey, "Failed to parse release signature: ");
  fails_with(good, base::text::base64("untrusted comment: x\nRWQ=\n"), "Failed to load updater pubkey: ");
  fails_with(
      good,
      base::text::base64("a comment\n" + signature_file(key.pubkey).substr(signature_file(key.pubkey).find('\n') + 1)),
      "Failed to load updater pubkey: ");
  std::string file = signature_file(good);
  fails_with(base::text::base64(file.substr(0, file.find("trusted comment"))), key.pubkey,
             "Failed to load release signature: ");
}

}  // namespace
}  // namespace orvane::desktop_updates::commands
