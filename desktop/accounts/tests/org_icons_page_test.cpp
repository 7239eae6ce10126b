// The logo lookup's rules without a network: which domains are organisations', the
// tag scanner, the ranking of a page's icons, what a body is, which URLs and which
// addresses a fetch may reach.
#include <gtest/gtest.h>

#include "org_icons_fetch.hpp"
#include "org_icons_page.hpp"
#include "orvane/desktop_accounts/org_icons.hpp"

namespace orvane::desktop_accounts::org_icons {
namespace {

TEST(OrgIconsDomain, NormalisesOrganisationsAndRefusesTheRest) {
  struct Case {
    std::string_view given;
    std::optional<std::string> domain;
  };
  const std::string long_label(64, 'a');
  const std::string long_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                std::string(62, 'd') + ".io";  // 256 bytes
  for (const Case& c : {
           Case{" Acme-Corp.COM.. ", "acme-corp.com"},
           Case{"mail.acme.co.uk", "mail.acme.co.uk"},
           Case{"xn--bcher-kva.example", "xn--bcher-kva.example"},
           Case{"acme", std::nullopt},             // one label
           Case{"10.0.0.1", std::nullopt},         // an address
           Case{"printer.local", std::nullopt},    // special-use last labels
           Case{"corp.internal", std::nullopt},
           Case{"a.localhost", std::nullopt},
           Case{"gmail.com", std::nullopt},        // personal mail
           Case{"eu.proton.me", std::nullopt},
           Case{"yahoo.com.ar", std::nullopt},
           Case{"group.calendar.google.com", std::nullopt},
           Case{"x.resource.calendar.google.com", std::nullopt},
           Case{"notgmail.com", "notgmail.com"},  // only the name or its subdomains
           Case{"acme_corp.com", std::nullopt},
           Case{"-acme.com", std::nullopt},
           Case{"acme-.com", std::nullopt},
           Case{"acme..com", std::nullopt},
           Case{"", std::nullopt},
           Case{long_label + ".com", std::nullopt},
           Case{long_name, std::nullopt},
       })
    EXPECT_EQ(organization_domain(c.given), c.domain) << c.given;
}

TEST(OrgIconsPage, ScansTagsAndTheirAttributes) {
  const std::string page =
      "<LINK REL='Icon' HREF=\"/a?x=1&amp;y=2\" data-x=&quot;q&#39;>"
      "<linkage rel=icon href=/no>"  // another tag name
      "<link/rel=icon href=  /spaced>"
      "<link rel=\"  apple-touch-icon \" href=\"/unterminated>"
      "<link rel=icon href=/last";  // no ">": the scan ends
  const auto tags = scan_tags(page, "link");
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0], (Attributes{{"rel", "Icon"}, {"href", "/a?x=1&y=2"}, {"data-x", "\"q'"}}));
  // A value after "=" starts at once: an unquoted value cut by a space is empty.
  EXPECT_EQ(tags[1], (Attributes{{"rel", "icon"}, {"href", ""}, {"spaced", ""}}));
  EXPECT_EQ(tags[2], (Attributes{{"rel", "apple-touch-icon"}, {"href", "/unterminated"}}));
}

TEST(OrgIconsPage, DeclaredSizes) {
  struct Case {
    std::string_view sizes;
    std::optional<std::uint32_t> size;
  };
  for (const Case& c : {
           Case{"16x16 32x32", 32},
           Case{"32x32 16x16", 32},
           Case{"16X16 ANY", 512},
           Case{"48x48 any", 512},
           Case{"1024x1024 Any", 512},
           Case{"64X32", 32},
           Case{"+48x+64", 48},
           Case{"+16x+16", 16},
           Case{"016x16", 16},
           Case{"16x16x2", std::nullopt},
           Case{"x16 16x 1ax2 +x1", std::nullopt},
           Case{"-16x16 16x-16 ++16x16", std::nullopt},
           Case{"4294967296x16 20x30", 20},  // an overflowing half makes its token unreadable
           Case{"4294967296x16", std::nullopt},
           Case{"4294967295x4294967295", 4294967295u},
           Case{"0x0", 0},
           Case{"16\u00d716", std::nullopt},  // the multiplication sign is no x
           Case{"16x16\t32x32", 32},
           Case{"16x16\n32x32", 32},
           Case{"16x16\u00a032x32", 32},
           Case{"16x16\u008532x32", 32},
           Case{"", std::nullopt},
           Case{" \t ", std::nullopt},
       })
    EXPECT_EQ(declared_icon_size({{"sizes", std::string(c.sizes)}}), c.size) << c.sizes;
  EXPECT_EQ(declared_icon_size({}), std::nullopt);
  EXPECT_EQ(declared_icon_size({{"rel", "icon"}, {"sizes", "16x16"}, {"sizes", "64x64"}}), 16u);  // the first only
  EXPECT_EQ(declared_icon_size({{"SIZES", "64x64"}}), std::nullopt);  // names match as delivered
}

TEST(OrgIconsPage, RanksCandidates) {
  const std::string base = "https://acme-corp.com/home/";
  const std::string page =
      "<link rel=\"shortcut icon\" sizes=\"16x16 32x32\" href=\"/fav.png\">"
      "<link rel=icon sizes=any href=big.png>"
      "<link rel=icon href=\"/logo.SVG\">"
      "<link rel=icon type=image/svg+xml href=/typed>"
      "<link rel=apple-touch-icon href=/touch.png>"
      "<link rel=stylesheet href=/style.css>"
      "<link rel=icon href=''>"
      "<meta property=og:image content=https://cdn.other.com/og.png>"
      "<meta name=OG:IMAGE content=/og2.png>"
      "<link rel=icon href=/favicon.ico>";
  const std::vector<IconCandidate> want = {
      {"https://acme-corp.com/home/big.png", 512}, {"https://acme-corp.com/logo.SVG", 256},
      {"https://acme-corp.com/typed", 256},        {"https://acme-corp.com/touch.png", 180},
      {"https://acme-corp.com/apple-touch-icon.png", 41}, {"https://cdn.other.com/og.png", 40},
  };
  EXPECT_EQ(icon_candidates(page, base), want);

  // Without a page: the two well-known places, the touch icon first.
  EXPECT_EQ(icon_candidates("", "https://acme-corp.com/"),
            (std::vector<IconCandidate>{{"https://acme-corp.com/apple-touch-icon.png", 41},
                                        {"https://acme-corp.com/favicon.ico", 16}}));
  // A page that links /favicon.ico itself keeps its own score for it.
  EXPECT_EQ(icon_candidates("<link rel=icon href=/favicon.ico>", "https://acme-corp.com/"),
            (std::vector<IconCandidate>{{"https://acme-corp.com/apple-touch-icon.png", 41},
                                        {"https://acme-corp.com/favicon.ico", 32}}));
}

TEST(OrgIconsPage, MediaTypeFromTheBody) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view body;
    std::string_view served;
    std::optional<std::string> type;
  };
  const std::string late_svg = std::string(510, ' ') + "<svg>";
  for (const Case& c : {
           Case{"\x89PNG\r\n\x1a\n"sv, "", "image/png"},
           Case{"\x89PNG\r\n\x1a"sv, "image/png", std::nullopt},
           Case{"\xff\xd8\xff"sv, "", "image/jpeg"},
           Case{"GIF89a"sv, "", "image/gif"},
           Case{"RIFF\0\0\0\0WEBPV"sv, "", "image/webp"},
           Case{"RIFF\0\0\0\0WEBP"sv, "", std::nullopt},
           Case{"\0\0\1\0"sv, "text/html", "image/x-icon"},
           Case{"<?xml?><SVG xmlns=x>"sv, "image/svg+xml", "image/svg+xml"},
           Case{"<svg xmlns=x>"sv, "text/xml", std::nullopt},
           Case{"<svg xmlns=x>"sv, "image/svg+xml; charset=utf-8", std::nullopt},
           Case{late_svg, "image/svg+xml", std::nullopt},
           Case{"<html>"sv, "image/png", std::nullopt},
       })
    EXPECT_EQ(icon_media_type(c.body, c.served), c.type) << c.body.substr(0, 20) << " as " << c.served;
}

TEST(OrgIconsFetch, AllowedUrls) {
  const auto site = org_site("acme-corp.com");
  ASSERT_TRUE(site);
  struct Case {
    std::string_view url;
    bool allowed;
  };
  for (const Case& c : {
           Case{"https://acme-corp.com/x", true},
           Case{"https://acme-corp.com:443/x", true},
           Case{"https://WWW.Acme-Corp.com/x", true},
           Case{"https://cdn.acme-corp.com/x", true},
           Case{"https://cdn.acme-corp.com:443/x", false},
           Case{"https://acme-corp.com:8443/x", false},
           Case{"http://acme-corp.com/x", false},
           Case{"https://evilacme-corp.com/x", false},
           Case{"https://acme-corp.com.evil.com/x", false},
           Case{"https://acme-corp.com@evil.com/x", false},
           Case{"ftp://acme-corp.com/x", false},
           Case{"not a url", false},
       })
    EXPECT_EQ(is_allowed_url(*site, c.url), c.allowed) << c.url;
}

TEST(OrgIconsFetch, OnlyPublicAddressesAreReached) {
  struct Case {
    std::string_view address;
    bool reachable;
  };
  for (const Case& c : {
           Case{"93.184.216.34", true},      Case{"2606:2800:220:1::1", true},
           Case{"172.32.0.1", true},         Case{"100.128.0.1", true},
           Case{"127.0.0.1", false},         Case{"127.255.1.2", false},
           Case{"0.0.0.0", false},           Case{"0.1.2.3", false},
           Case{"10.1.2.3", false},          Case{"172.16.0.1", false},
           Case{"172.31.255.255", false},    Case{"192.168.1.1", false},
           Case{"169.254.169.254", false},   Case{"100.64.0.1", false},
           Case{"224.0.0.1", false},         Case{"239.1.1.1", false},
           Case{"::1", false},               Case{"::", false},
           Case{"::127.0.0.1", false},       Case{"fe80::1", false},
           Case{"febf::1", false},           Case{"fec0::1", false},
           Case{"fc00::1", false},           Case{"fd12:3456::1", false},
           Case{"ff02::1", false},           Case{"::ffff:127.0.0.1", false},
           Case{"::ffff:10.0.0.1", false},   Case{"::ffff:169.254.1.1", false},
           Case{"::ffff:93.184.216.34", true}, Case{"64:ff9b::192.168.0.1", false},
           Case{"64:ff9b::93.184.216.34", true},
       }) {
    const auto address = IpAddress::parse(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(public_address(*address), c.reachable) << c.address;
  }
  EXPECT_FALSE(IpAddress::parse("localhost"));

  // The program's resolver finds this machine's name, and its rule refuses every address.
  const auto here = system_resolve("localhost");
  ASSERT_FALSE(here.empty());
  for (const auto& address : here) EXPECT_FALSE(public_address(address)) << address.text();
  EXPECT_EQ(IpAddress::parse("::ffff:127.0.0.1")->text(), "::ffff:127.0.0.1");
}

}  // namespace
}  // namespace orvane::desktop_accounts::org_icons
