// The Frontmatter and Metadata tables, the date-time forms of the block and the
// attendee-name helpers.
#include "orvane/note/frontmatter.hpp"

#include <fmt/core.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::note::markdown {

namespace {

constexpr std::string_view date_expected = "an RFC3339 timestamp, local timestamp, or YYYY-MM-DD date";

// `date`: a YAML string only; numbers, booleans, null and collections are refused.
struct DateCodec {
  static yaml::Read<LocalDateTime> read(const yaml::Node& n) {
    const bool typed = n.is_plain() && (yaml::plain_null(n.text) || yaml::plain_bool(n.text) ||
                                        yaml::plain_int(n.text) || yaml::plain_float(n.text));
    if (!n.is_scalar() || typed) return std::unexpected(yaml::invalid_type(n, date_expected));
    auto dt = parse_frontmatter_local_datetime(n.text);
    if (!dt) return std::unexpected(json::custom(dt.error().text()));
    return *dt;
  }
  static yaml::Node write(const LocalDateTime& v) { return yaml::Node::scalar(format_frontmatter_datetime(v)); }
};

// `imported_at`, `captured_at`: null is none; any other scalar is read leniently.
struct LenientDateCodec {
  static yaml::Read<std::optional<LocalDateTime>> read(const yaml::Node& n) {
    if (yaml::is_null(n)) return std::nullopt;
    if (!n.is_scalar()) return std::unexpected(yaml::invalid_type(n, date_expected));
    auto dt = parse_frontmatter_local_datetime(n.text);
    if (!dt) return std::unexpected(json::custom(dt.error().text()));
    return *dt;
  }
  static yaml::Node write(const std::optional<LocalDateTime>& v) { return DateCodec::write(*v); }
};

// `call_ended_at`: null is none; otherwise only a timestamp with an offset.
struct OffsetDateCodec {
  static yaml::Read<std::optional<LocalDateTime>> read(const yaml::Node& n) {
    if (yaml::is_null(n)) return std::nullopt;
    if (!n.is_scalar()) return std::unexpected(yaml::invalid_type(n, "an RFC3339 timestamp"));
    auto dt = base::timefmt::parse_rfc3339(n.text);
    if (!dt) return std::unexpected(json::custom(dt.error().text()));
    return base::timefmt::to_local(*dt);
  }
  static yaml::Node write(const std::optional<LocalDateTime>& v) { return DateCodec::write(*v); }
};

// ---- Local wall times ------------------------------------------------------------------

struct Wall {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  bool has_fraction = false;
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in(int y, int m) {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

// Reads min..max digits at s[i].
bool digits(std::string_view s, std::size_t& i, std::size_t min, std::size_t max, int& out) {
  std::size_t n = 0;
  out = 0;
  while (i < s.size() && n < max && s[i] >= '0' && s[i] <= '9') out = out * 10 + (s[i++] - '0'), ++n;
  return n >= min;
}

bool expect(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// YYYY-MM-DD, then optionally (T or blank) HH:MM:SS and an optional fraction.
std::optional<Wall> scan_wall(std::string_view s) {
  Wall w;
  std::size_t i = 0;
  if (!digits(s, i, 4, 4, w.year) || !expect(s, i, '-') || !digits(s, i, 1, 2, w.month) || !expect(s, i, '-') ||
      !digits(s, i, 1, 2, w.day))
    return std::nullopt;
  if (i < s.size()) {
    if (s[i] != 'T' && s[i] != ' ') return std::nullopt;
    ++i;
    if (!digits(s, i, 1, 2, w.hour) || !expect(s, i, ':') || !digits(s, i, 1, 2, w.minute) || !expect(s, i, ':') ||
        !digits(s, i, 1, 2, w.second))
      return std::nullopt;
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::size_t n = 0;
      std::uint32_t ns = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (n < 9) ns = ns * 10 + static_cast<std::uint32_t>(s[i] - '0');
        ++i, ++n;
      }
      if (n == 0) return std::nullopt;
      for (std::size_t k = n; k < 9; ++k) ns *= 10;
      w.nanosecond = ns;
      w.has_fraction = true;
    }
    if (i != s.size()) return std::nullopt;
  }
  if (w.month < 1 || w.month > 12 || w.day < 1 || w.day > days_in(w.year, w.month) || w.hour > 23 ||
      w.minute > 59 || w.second > 59)
    return std::nullopt;
  return w;
}

std::string wall_text(const Wall& w) {
  std::string out =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", w.year, w.month, w.day, w.hour, w.minute, w.second);
  if (w.has_fraction) {
    std::string frac = fmt::format("{:09}", w.nanosecond);
    // Trailing zeros go in groups of three, as the timestamp writer shows fractions.
    while (frac.size() > 3 && frac.ends_with("000")) frac.resize(frac.size() - 3);
    out += "." + frac;
  }
  return out;
}

// The earliest instant whose local wall time is `w`: each offset in use around that
// day is tried; none fits inside a gap.
std::optional<std::time_t> resolve_local(const Wall& w) {
  std::tm tm{};
  tm.tm_year = w.year - 1900;
  tm.tm_mon = w.month - 1;
  tm.tm_mday = w.day;
  tm.tm_hour = w.hour;
  tm.tm_min = w.minute;
  tm.tm_sec = w.second;
  const std::time_t as_utc = timegm(&tm);
  std::optional<std::time_t> best;
  for (std::time_t probe : {as_utc - 86400, as_utc - 3600 * 3, as_utc, as_utc + 3600 * 3, as_utc + 86400}) {
    std::tm local{};
    if (!localtime_r(&probe, &local)) continue;
    const std::time_t candidate = as_utc - local.tm_gmtoff;
    std::tm check{};
    if (!localtime_r(&candidate, &check)) continue;
    if (check.tm_year == tm.tm_year && check.tm_mon == tm.tm_mon && check.tm_mday == tm.tm_mday &&
        check.tm_hour == tm.tm_hour && check.tm_min == tm.tm_min && check.tm_sec == tm.tm_sec &&
        (!best || candidate < *best))
      best = candidate;
  }
  return best;
}

bool same_name(std::string_view a, std::string_view b) {
  return base::text::to_lower(base::text::trim_white_space(a)) == base::text::to_lower(base::text::trim_white_space(b));
}

}  // namespace

Frontmatter::Frontmatter() = default;
Frontmatter::Frontmatter(const Frontmatter&) = default;
Frontmatter::Frontmatter(Frontmatter&&) noexcept = default;
Frontmatter& Frontmatter::operator=(const Frontmatter&) = default;
Frontmatter& Frontmatter::operator=(Frontmatter&&) noexcept = default;
Frontmatter::~Frontmatter() = default;
bool Frontmatter::operator==(const Frontmatter&) const = default;

// ---- Tables ------------------------------------------------------------------------------

const yaml::Record<Frontmatter>& Frontmatter::yaml_record() {
  using F = Frontmatter;
  using yaml::defaulted, yaml::optional, yaml::required;
  constexpr auto unless_empty = yaml::Write::unless_empty;
  static const yaml::Record<F> r{
      "Frontmatter",
      {
          required("title", &F::title),
          required("type", &F::type),
          required<DateCodec>("date", &F::date),
          defaulted("duration", &F::duration),
          optional("source", &F::source),
          optional("source_id", &F::source_id),
          optional("source_sha256", &F::source_sha256),
          optional<LenientDateCodec>("imported_at", &F::imported_at),
          optional("status", &F::status),
          defaulted("processing_warnings", &F::processing_warnings, unless_empty),
          defaulted("tags", &F::tags, unless_empty),
          defaulted("attendees", &F::attendees, unless_empty),
          optional("attendees_raw", &F::attendees_raw),
          optional("calendar_event", &F::calendar_event),
          optional("calendar_association", &F::calendar_association),
          defaulted("people", &F::people, unless_empty),
          defaulted("entities", &F::entities, unless_empty),
          optional("device", &F::device),
          optional<LenientDateCodec>("captured_at", &F::captured_at),
          optional("context", &F::context),
          defaulted("action_items", &F::action_items, unless_empty),
          defaulted("decisions", &F::decisions, unless_empty),
          defaulted("intents", &F::intents, unless_empty),
          optional("recorded_by", &F::recorded_by),
          optional("capture", &F::capture),
          optional("sensitivity", &F::sensitivity),
          optional("debrief", &F::debrief),
          optional("consent", &F::consent),
          optional("consent_notice", &F::consent_notice),
          optional("visibility", &F::visibility),
          defaulted("speaker_map", &F::speaker_map, unless_empty),
          defaulted("name_corrections", &F::name_corrections, unless_empty),
          optional("recording_health", &F::recording_health),
          optional("speaker_mapping", &F::speaker_mapping),
          optional("summarization", &F::summarization),
          optional("template", &F::template_slug),
          defaulted("edited_sections", &F::edited_sections, unless_empty),
          optional<OffsetDateCodec>("call_ended_at", &F::call_ended_at),
          optional("call_app", &F::call_app),
      },
      yaml::Unknown::carry,
      &F::unknown_keys};
  return r;
}

const yaml::Record<Metadata>& Metadata::yaml_record() {
  static const yaml::Record<Metadata> r{
      "Metadata",
      {yaml::optional("type", &Metadata::type),
       yaml::optional("calendar_association", &Metadata::calendar_association)}};
  return r;
}

// ---- Reading and writing ----------------------------------------------------------------

std::expected<std::string, MarkdownError> write_frontmatter(const Frontmatter& fm) {
  auto text = yaml::emit(yaml::write_record(fm));
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text);
}

namespace {

// The split leaves out the line feed that ends the block's last line (it stands
// before the closing fence); without it a literal block in the last key would lose
// its final line breaks.
yaml::Read<yaml::Node> parse_block(std::string_view text) { return yaml::parse(std::string(text) + "\n"); }

}  // namespace

yaml::Read<Frontmatter> read_frontmatter(std::string_view text) {
  auto root = parse_block(text);
  if (!root) return std::unexpected(std::move(root.error()));
  return yaml::read_record<Frontmatter>(*root);
}

yaml::Read<Metadata> read_metadata(std::string_view text) {
  auto root = parse_block(text);
  if (!root) return std::unexpected(std::move(root.error()));
  return yaml::read_record<Metadata>(*root);
}

std::string format_frontmatter_datetime(const LocalDateTime& dt) {
  std::string out = base::timefmt::format_rfc3339_z(dt);
  // Years outside 0..9999 carry an explicit sign and at least four digits.
  if (dt.year < 0 || dt.year > 9999) {
    const auto month = out.find('-', out.starts_with('-') ? 1 : 0);
    out.replace(0, month, fmt::format("{}{:04}", dt.year < 0 ? '-' : '+', std::abs(dt.year)));
  }
  return out;
}

std::expected<LocalDateTime, MarkdownError> parse_frontmatter_local_datetime(std::string_view input) {
  const std::string valid = base::text::to_valid_utf8(input);
  const std::string_view s = base::text::trim_white_space(valid);
  if (s.empty()) return std::unexpected(MarkdownError::EmptyDate{});
  if (auto dt = base::timefmt::parse_rfc3339(s)) return base::timefmt::to_local(*dt);
  const auto wall = scan_wall(s);
  if (!wall) return std::unexpected(MarkdownError::InvalidDate{std::string(s)});
  const auto t = resolve_local(*wall);
  if (!t) return std::unexpected(MarkdownError::NonexistentLocalTime{wall_text(*wall)});
  return base::timefmt::local_from_unix(*t, wall->nanosecond);
}

std::vector<std::string> parse_attendees_raw(std::string_view raw) {
  const std::string valid = base::text::to_valid_utf8(raw);
  std::vector<std::string> kept;
  std::string_view rest = valid;
  for (;;) {
    const auto comma = rest.find(',');
    const std::string_view piece = base::text::trim_white_space(rest.substr(0, comma));
    if (!piece.empty() && !base::text::equals_ignore_ascii_case(piece, "none")) {
      std::string_view name = piece;
      auto before = [&](char open) -> std::optional<std::string_view> {
        const auto at = piece.substr(0, piece.size() - 1).rfind(open);
        if (at == std::string_view::npos) return std::nullopt;
        const auto inner = base::text::trim_white_space(piece.substr(0, at));
        if (inner.empty()) return std::nullopt;
        return inner;
      };
      if (piece.ends_with(')') && before('(')) name = *before('(');
      else if (piece.ends_with('>') && before('<')) name = *before('<');
      if (std::none_of(kept.begin(), kept.end(), [&](const std::string& k) { return same_name(k, name); }))
        kept.emplace_back(name);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return kept;
}

namespace {

bool is_carried(const yaml::CarriedKey& carried, std::string_view key) {
  const auto text = yaml::key_text(carried.key);
  return text && *text == key;
}

// A new key stands after the last key the front matter writes, where a reading of the
// written block places it again (after the last key it finds before it).
std::size_t last_written_key(const Frontmatter& fm) {
  const auto& fields = Frontmatter::yaml_record().fields;
  std::size_t last = 0;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].write != yaml::Write::unless_empty || !fields[i].ops->empty(fields[i].member(&fm))) last = i + 1;
  return last;
}

}  // namespace

const yaml::Node* carried_value(const Frontmatter& fm, std::string_view key) {
  const auto found = std::ranges::find_if(fm.unknown_keys, [&](const yaml::CarriedKey& c) { return is_carried(c, key); });
  return found == fm.unknown_keys.end() ? nullptr : &found->value;
}

void carry_key(Frontmatter& fm, std::string_view key, yaml::Node value) {
  const auto found = std::ranges::find_if(fm.unknown_keys, [&](const yaml::CarriedKey& c) { return is_carried(c, key); });
  const std::size_t after = found != fm.unknown_keys.end() ? found->after : last_written_key(fm);
  drop_carried_key(fm, key);
  fm.unknown_keys.push_back(yaml::CarriedKey{after, yaml::Node::scalar(std::string(key)), std::move(value)});
}

void drop_carried_key(Frontmatter& fm, std::string_view key) {
  std::erase_if(fm.unknown_keys, [&](const yaml::CarriedKey& c) { return is_carried(c, key); });
}

std::vector<std::string> Frontmatter::normalized_attendees() const {
  std::vector<std::string> out = attendees;
  if (!attendees_raw) return out;
  for (auto& name : parse_attendees_raw(*attendees_raw))
    if (std::none_of(out.begin(), out.end(), [&](const std::string& k) { return same_name(k, name); }))
      out.push_back(std::move(name));
  return out;
}

}  // namespace orvane::note::markdown
