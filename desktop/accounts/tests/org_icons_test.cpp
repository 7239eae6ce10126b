// The logo lookup against an https server on loopback that stands in for an
// organisation's site: every name resolves to it through the test's own resolver,
// and its certificate is the one trusted. The program's address rule, which refuses
// loopback, is handed in only where a case shows that refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include "org_icons_fetch.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/desktop_accounts/org_icons.hpp"
#include "orvane/http/url.hpp"
#include "orvane/storage/policy_fs/audit.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_accounts::org_icons {
namespace {

namespace fs = std::filesystem;
using test_support::LoopbackServer;
using test_support::TempDir;
using test_support::TlsIdentity;

const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
const std::string gif = "GIF89a gif body";
const std::string ico = std::string("\0\0\1\0", 4) + "ico body";

struct Reply {
  Reply(int status_, std::string type_, std::string body_, std::string location_ = {})
      : status(status_), type(std::move(type_)), body(std::move(body_)), location(std::move(location_)) {}
  int status;
  std::string type;
  std::string body;
  std::string location;
};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::string url_of(std::string_view mime, std::string_view bytes) {
  return "data:" + std::string(mime) + ";base64," + base::text::base64(bytes);
}

class OrgIcons : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      ++requests_;
      hosts_.push_back(request.get_header_value("Host"));
      const auto found = routes_.find(request.path);
      if (found == routes_.end()) {
        response.status = 404;
        return;
      }
      const Reply reply = found->second();
      response.status = reply.status;
      if (!reply.location.empty()) response.set_header("Location", reply.location);
      response.set_content(reply.body, reply.type);
    });
    server_.start();
    port_ = static_cast<std::uint16_t>(std::stoi(*http::parse_url(server_.url())->port));
    switch_logos(true);
  }

  void switch_logos(bool on) { write(places_.settings->path(), on ? "[calendar]\norganization_logos = true\n" : ""); }
  void route(const std::string& path, Reply reply) {
    route_to(path, [reply] { return reply; });
  }
  void route_to(const std::string& path, std::function<Reply()> reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }
  void clear_routes() {
    std::lock_guard lock(mutex_);
    routes_.clear();
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> hosts() {
    std::lock_guard lock(mutex_);
    return hosts_;
  }
  // A home page that links one icon.
  void site_with_icon(const std::string& path, Reply icon) {
    route("/", {200, "text/html; charset=utf-8", "<html><head><link rel=icon href=\"" + path + "\"></head></html>"});
    route(path, std::move(icon));
  }

  Network network() const {
    Network n;
    n.resolve = [](const std::string&) { return std::vector<IpAddress>{*IpAddress::parse("127.0.0.1")}; };
    n.allowed = [](const IpAddress&) { return true; };
    n.ca_file = tls_.cert_path;
    n.port = port_;
    return n;
  }
  std::optional<std::string> lookup(std::string_view domain = "acme-corp.com") {
    return cmd_org_icon(domain, places_, network());
  }
  fs::path cached(std::string_view extension, std::string_view domain = "acme-corp.com") const {
    return places_.cache_dir / (storage::policy_fs::content_sha256_hex(domain) + std::string(extension));
  }

  TempDir dir_;
  Places places_{std::make_shared<const desktop_state::Settings>(dir_ / "config.toml"),
                 dir_.path() / "data" / "org-icons"};
  TlsIdentity tls_ = TlsIdentity::make(dir_.path(), "DNS:acme-corp.com,DNS:*.acme-corp.com,DNS:other-corp.com");
  LoopbackServer server_{tls_};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::function<Reply()>> routes_;
  int requests_ = 0;
  std::vector<std::string> hosts_;
};

TEST_F(OrgIcons, FindsAnIconCachesItPrivatelyAndAnswersFromTheCache) {
  site_with_icon("/logo.png", {200, "image/png", png});
  // Both spellings of the domain share one entry.
  ASSERT_EQ(lookup(" Acme-Corp.COM. "), url_of("image/png", png));
  EXPECT_EQ(mode_of(places_.cache_dir), 0700u);
  EXPECT_EQ(read(cached(".icon")), png);
  EXPECT_EQ(read(cached(".json")), R"({"mime":"image/png"})");
  EXPECT_EQ(mode_of(cached(".icon")), 0600u);
  EXPECT_EQ(mode_of(cached(".json")), 0600u);
  for (const auto& entry : fs::directory_iterator(places_.cache_dir))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();

  clear_routes();
  const int before = requests();
  EXPECT_EQ(lookup("acme-corp.com"), url_of("image/png", png));
  EXPECT_EQ(requests(), before) << "a fresh entry needs no network";
  EXPECT_EQ(cmd_org_logos_state(places_), (OrgLogosState{true, 1}));

  // Off, even a cached icon is not handed out; refused names never reach the network.
  switch_logos(false);
  EXPECT_EQ(lookup("acme-corp.com"), std::nullopt);
  switch_logos(true);
  for (const char* refused : {"acme", "10.0.0.1", "printer.local", "gmail.com"})
    EXPECT_EQ(lookup(refused), std::nullopt) << refused;
  EXPECT_EQ(requests(), before);
}

TEST_F(OrgIcons, RedirectsStayOnTheOrganisationsHttpsNamesAndEndAfterThree) {
  const auto site = org_site("acme-corp.com");
  for (int n = 1; n <= 4; ++n)
    route("/hop/" + std::to_string(n), {302, "", "", "/hop/" + std::to_string(n - 1)});
  route("/hop/0", {200, "text/plain", "arrived"});
  route("/to-http", {301, "", "", "http://acme-corp.com/hop/0"});
  route("/to-other", {302, "", "", "https://other-corp.com/hop/0"});
  route("/to-sub", {307, "", "", "https://www.acme-corp.com/hop/0"});
  route("/to-capitals", {307, "", "", "https://WWW.Acme-Corp.COM/hop/0"});
  route("/to-port", {302, "", "", "https://www.acme-corp.com:8443/hop/0"});
  route("/no-location", {302, "", ""});
  route("/to-nowhere", {302, "", "", "javascript:alert(1)"});
  route("/gone", {404, "text/plain", "no"});
  struct Case {
    std::string path;
    bool arrives;
  };
  for (const Case& c : {Case{"/hop/0", true}, Case{"/hop/3", true}, Case{"/hop/4", false}, Case{"/to-http", false},
                        Case{"/to-other", false}, Case{"/to-sub", true}, Case{"/to-capitals", true}, Case{"/to-port", false},
                        Case{"/no-location", false}, Case{"/to-nowhere", false}, Case{"/gone", false}}) {
    const auto fetched = fetch_limited(*site, "https://acme-corp.com" + c.path, 1024, network());
    EXPECT_EQ(fetched.has_value(), c.arrives) << c.path;
    if (fetched && c.arrives) {
      EXPECT_EQ(fetched->body, "arrived");
      EXPECT_EQ(fetched->media_type, "text/plain");
      EXPECT_TRUE(fetched->final_url.ends_with("/hop/0")) << fetched->final_url;
    }
  }
  for (const auto& host : hosts()) {
    const std::string lower = base::text::ascii_lower(host);
    EXPECT_TRUE(lower.starts_with("acme-corp.com") || lower.starts_with("www.acme-corp.com")) << host;
  }
  // A name libcurl would convert before looking it up is not fetched: the pin might miss.
  const int before = requests();
  EXPECT_FALSE(fetch_limited(*site, "https://caf\xc3\xa9.acme-corp.com/hop/0", 1024, network()));
  EXPECT_EQ(requests(), before);

  // An icon linked on another domain is never fetched.
  site_with_icon("https://cdn.other-corp.com/logo.png", {200, "image/png", png});
  EXPECT_EQ(lookup(), std::nullopt);
  for (const auto& host : hosts()) EXPECT_FALSE(host.starts_with("cdn.other-corp.com")) << host;
}

TEST_F(OrgIcons, BodiesOverTheirCapAreRefusedNotCut) {
  // The page: 512 KiB is read; one byte more and only the well-known places are tried.
  route("/favicon.ico", {200, "image/x-icon", ico});
  route("/logo.png", {200, "image/png", png});
  const std::string head = "<link rel=icon href=/logo.png>";
  for (const auto& [size, want] : {std::pair{std::size_t{524'288}, url_of("image/png", png)},
                                   std::pair{std::size_t{524'289}, url_of("image/x-icon", ico)}}) {
    fs::remove_all(places_.cache_dir);
    route("/", {200, "text/html", head + std::string(size - head.size(), ' ')});
    EXPECT_EQ(lookup(), want) << size;
  }
  // The icon: 256 KiB is used, one byte more is not.
  for (const auto& [size, used] : {std::pair{std::size_t{262'144}, true}, std::pair{std::size_t{262'145}, false}}) {
    fs::remove_all(places_.cache_dir);
    const std::string big = png + std::string(size - png.size(), 'x');
    site_with_icon("/logo.png", {200, "image/png", big});
    EXPECT_EQ(lookup(), used ? std::optional(url_of("image/png", big)) : url_of("image/x-icon", ico)) << size;
  }
}

TEST_F(OrgIcons, SvgOnlyWhenServedAsSvg) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  for (const auto& [type, want] :
       {std::pair{std::string("image/svg+xml"), std::optional(url_of("image/svg+xml", svg))},
        std::pair{std::string("text/xml"), std::optional<std::string>()}}) {
    fs::remove_all(places_.cache_dir);
    site_with_icon("/logo.svg", {200, type, svg});
    EXPECT_EQ(lookup(), want) << type;
  }
  // Nothing found is remembered as such.
  EXPECT_EQ(read(cached(".json")), R"({"mime":null})");
  EXPECT_FALSE(fs::exists(cached(".icon")));
}

TEST_F(OrgIcons, EntriesStayFreshSevenDaysWithoutAnIconAndThirtyWithOne) {
  using days = std::chrono::duration<int, std::ratio<86400>>;
  struct Case {
    bool icon;
    int age_days;  // negative: in the future
    bool fetches;
  };
  for (const Case& c : {Case{false, 6, false}, Case{false, 8, true}, Case{true, 29, false}, Case{true, 31, true},
                        Case{true, -1, true}}) {
    fs::remove_all(places_.cache_dir);
    clear_routes();
    if (c.icon) site_with_icon("/logo.png", {200, "image/png", png});
    const auto first = lookup();
    ASSERT_EQ(first.has_value(), c.icon);
    fs::last_write_time(cached(".json"), fs::file_time_type::clock::now() - days(c.age_days));
    const int before = requests();
    EXPECT_EQ(lookup(), first);
    EXPECT_EQ(requests() > before, c.fetches) << "icon " << c.icon << ", " << c.age_days << " days";
  }
  // An entry whose icon file went is fetched again.
  std::filesystem::remove(cached(".icon"));
  const int before = requests();
  EXPECT_EQ(lookup(), url_of("image/png", png));
  EXPECT_GT(requests(), before);
}

TEST_F(OrgIcons, CacheEntriesInEveryFormTheyMayTake) {
  struct Case {
    std::string_view entry;
    std::optional<std::string> answer;
    bool fetches;
  };
  const std::string gif_url = url_of("image/gif", gif);
  for (const Case& c : {Case{R"({"mime":"image/gif","other":1})", gif_url, false},
                        Case{R"(["image/gif"])", gif_url, false}, Case{"{}", std::nullopt, false},
                        Case{"[null]", std::nullopt, false}, Case{R"({"mime":5})", std::nullopt, true},
                        Case{"not json", std::nullopt, true}}) {
    fs::remove_all(places_.cache_dir);
    ASSERT_TRUE(base::util::make_dirs(places_.cache_dir, 0700));
    write(cached(".icon"), gif);
    write(cached(".json"), c.entry);
    const int before = requests();
    EXPECT_EQ(lookup(), c.answer) << c.entry;
    EXPECT_EQ(requests() > before, c.fetches) << c.entry;
  }
}

TEST_F(OrgIcons, ANameResolvingToThisMachineIsNeverConnectedTo) {
  site_with_icon("/logo.png", {200, "image/png", png});
  Network program_rule = network();
  program_rule.allowed = public_address;
  EXPECT_EQ(cmd_org_icon("acme-corp.com", places_, program_rule), std::nullopt);
  EXPECT_EQ(requests(), 0);

  // Among several addresses only the public ones are connected to; here none is left.
  program_rule.resolve = [](const std::string&) {
    return std::vector<IpAddress>{*IpAddress::parse("10.0.0.1"), *IpAddress::parse("::1")};
  };
  fs::remove_all(places_.cache_dir);
  EXPECT_EQ(cmd_org_icon("acme-corp.com", places_, program_rule), std::nullopt);
  EXPECT_EQ(requests(), 0);
}

TEST_F(OrgIcons, ConcurrentLookupsLeaveWholeMatchingFiles) {
  // Each request for the icon alternates between two images of different types.
  const std::string big_png = png + std::string(200'000, 'p');
  const std::string big_gif = gif + std::string(150'000, 'g');
  int served = 0;  // under the server's lock
  route("/", {200, "text/html", "<link rel=icon href=/logo>"});
  route_to("/logo", [&] {
    const bool even = served++ % 2 == 0;
    return even ? Reply{200, "image/png", big_png} : Reply{200, "image/gif", big_gif};
  });

  for (int round = 0; round < 3; ++round) {
    fs::remove_all(places_.cache_dir);
    std::latch go(4);
    std::vector<std::jthread> lookups;
    for (int i = 0; i < 4; ++i)
      lookups.emplace_back([&] {
        go.arrive_and_wait();
        EXPECT_TRUE(lookup());
      });
    lookups.clear();
    const std::string icon = read(cached(".icon"));
    const std::string entry = read(cached(".json"));
    ASSERT_TRUE(icon == big_png || icon == big_gif) << icon.size();
    EXPECT_EQ(entry, icon == big_png ? R"({"mime":"image/png"})" : R"({"mime":"image/gif"})");
  }
}

TEST_F(OrgIcons, ACacheFileIsReplacedNeverWrittenThrough) {
  // Whatever stands at a cache file's name (here a link to a file of the user's) is
  // replaced; the file it pointed at is left alone.
  site_with_icon("/logo.png", {200, "image/png", png});
  ASSERT_TRUE(base::util::make_dirs(places_.cache_dir, 0700));
  const fs::path precious = dir_ / "precious.txt";
  write(precious, "keep me");
  fs::create_symlink(precious, cached(".icon"));
  fs::create_symlink(precious, cached(".json"));
  EXPECT_EQ(lookup(), url_of("image/png", png));
  EXPECT_EQ(read(precious), "keep me");
  EXPECT_FALSE(fs::is_symlink(cached(".icon")));
  EXPECT_EQ(read(cached(".icon")), png);
}

TEST_F(OrgIcons, TheSwitchAndTheCache) {
  // A settings file that does not load is refused as it is: no defaults saved over it.
  const std::string malformed = "[calendar]\norganization_logos = tru\n[ui\n";
  write(places_.settings->path(), malformed);
  const auto refused = cmd_set_org_logos(true, places_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Could not save this setting: Pellum config exists but is malformed"))
      << refused.error().text();
  EXPECT_EQ(read(places_.settings->path()), malformed);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 3u) << "the settings file, the certificate and its key; nothing set aside";

  const std::string own = "# mine\n[calendar]\nreminder_minutes = 5\n";
  write(places_.settings->path(), own);
  EXPECT_EQ(cmd_set_org_logos(true, places_), (OrgLogosState{true, 0}));
  const std::string saved = read(places_.settings->path());
  EXPECT_NE(saved.find("# mine"), std::string::npos) << saved;
  EXPECT_NE(saved.find("organization_logos = true"), std::string::npos) << saved;

  // Clearing works with or without a cache; turning the switch off keeps the cache.
  EXPECT_EQ(cmd_clear_org_logos(places_), (OrgLogosState{true, 0}));
  site_with_icon("/logo.png", {200, "image/png", png});
  ASSERT_TRUE(lookup());
  write(places_.cache_dir / ".icon", "");
  write(places_.cache_dir / "stray.iconx", "");
  EXPECT_EQ(cmd_org_logos_state(places_), (OrgLogosState{true, 1}));
  EXPECT_EQ(cmd_set_org_logos(false, places_), (OrgLogosState{false, 1}));
  EXPECT_EQ(cmd_clear_org_logos(places_), (OrgLogosState{false, 0}));
  EXPECT_FALSE(fs::exists(places_.cache_dir));
}

}  // namespace
}  // namespace orvane::desktop_accounts::org_icons
