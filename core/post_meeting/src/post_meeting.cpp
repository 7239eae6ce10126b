#include "orvane/post_meeting/post_meeting.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/events_automations/payload.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/provenance.hpp"
#include "orvane/note/text_rules.hpp"
#include "orvane/notes/notes_tidy.hpp"
#include "orvane/speakers/transcript_roster.hpp"

namespace orvane::post_meeting {
namespace {

using Lines = std::vector<std::string_view>;

constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Section {
  std::string title;
  Lines lines;
};

// Level-two headings open sections; a heading inside a code fence is text.
std::vector<Section> sections(std::string_view body) {
  std::vector<Section> out;
  char fence = 0;
  std::size_t fence_len = 0;
  for (std::size_t at = 0; at <= body.size();) {
    const std::size_t lf = std::min(body.find('\n', at), body.size());
    std::string_view line = body.substr(at, lf - at);
    at = lf + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto [c, n] = note::markdown::fence_run(line);
    if (fence != 0) {
      if (c == fence && n >= fence_len) fence = 0;
    } else if (c != 0) {
      fence = c;
      fence_len = n;
    } else if (line.starts_with("## ")) {
      out.push_back({normalize_words(line.substr(3)), {}});
      continue;
    }
    if (!out.empty()) out.back().lines.push_back(line);
    if (lf == body.size()) break;
  }
  return out;
}

Lines group(const std::vector<Section>& all, std::initializer_list<std::string_view> names) {
  Lines out;
  for (const Section& s : all)
    if (std::ranges::find(names, s.title) != names.end()) out.insert(out.end(), s.lines.begin(), s.lines.end());
  return out;
}

std::string joined(const Lines& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out.append(i == 0 ? "" : "\n").append(lines[i]);
  return out;
}

std::string trimmed(std::string_view s) { return std::string(base::text::trim_white_space(base::text::to_valid_utf8(s))); }

std::string_view leading_word(std::string_view s) {
  const auto words = base::text::split_white_space(s);
  return words.empty() ? std::string_view{} : words.front();
}

struct SectionItem {
  std::string text;
  std::optional<std::string> stamp;
  bool from_notes = false;
  std::optional<std::string> owner;  // action items: the "@owner:" prefix
  bool ticked = false;
};

std::vector<SectionItem> section_items(const Lines& lines) {
  std::vector<SectionItem> out;
  for (std::string_view line : lines) {
    const auto bullet = note::section_edit::parse_bullet_line(line);
    if (!bullet) continue;
    note::provenance::SplitLine split = note::provenance::split_markers(bullet->text);
    out.push_back({std::move(split.text), std::move(split.stamp), split.note, std::nullopt,
                   bullet->tick == note::section_edit::Tick::Ticked});
  }
  return out;
}

// "@Dana: task" gives Dana and the task; anything else is all task.
void split_owner_prefix(SectionItem& item) {
  const std::string_view t = item.text;
  if (t.starts_with('@')) {
    if (const auto colon = t.find(':', 1); colon != std::string_view::npos) {
      item.owner = trimmed(t.substr(1, colon - 1));
      item.text = trimmed(t.substr(colon + 1));
      return;
    }
  }
  item.text = trimmed(t);
}

struct Reader {
  const config::Config& config;
  std::string transcript;
  std::set<std::uint32_t> stamps;
  std::vector<std::string> aliases;  // folded
  std::vector<std::string> user_addresses;
  const std::vector<Participant>* participants = nullptr;

  bool in_transcript(const std::optional<std::string>& stamp) const {
    if (!stamp) return false;
    const auto seconds = note::provenance::stamp_seconds(*stamp);
    return seconds && stamps.contains(*seconds);
  }
  bool is_user_address(std::string_view t) const {
    return std::ranges::any_of(user_addresses, [&](const std::string& a) { return base::text::equals_ignore_ascii_case(a, t); });
  }

  struct Candidate {
    std::optional<std::string> owner;
    std::string task;
    std::optional<std::string> due;
    std::optional<std::string> stamp;
    bool from_notes = false;
    bool done = false;
  };
  std::optional<MeetingActionItem> build(Candidate c) const;
  void resolve_owner(MeetingActionItem& item, std::string_view raw) const;
};

std::string cut_due_suffix(std::string task, std::string_view due) {
  task = trimmed(task);
  while (!task.empty() && (task.back() == ';' || task.back() == ',' || task.back() == '.')) task.pop_back();
  task = trimmed(task);
  if (due.empty()) return task;
  for (const std::string& suffix :
       {" by " + std::string(due), " due " + std::string(due), " (due " + std::string(due) + ")"}) {
    if (task.size() >= suffix.size() &&
        base::text::equals_ignore_ascii_case(std::string_view(task).substr(task.size() - suffix.size()), suffix)) {
      task.resize(task.size() - suffix.size());
      return trimmed(task);
    }
  }
  return task;
}

std::optional<MeetingActionItem> Reader::build(Candidate c) const {
  if (c.done) return std::nullopt;
  const std::string due = c.due ? trimmed(*c.due) : std::string();
  std::string task = c.due ? cut_due_suffix(c.task, due) : trimmed(c.task);
  if (task.empty()) return std::nullopt;
  MeetingActionItem item;
  item.task = std::move(task);
  if (!c.from_notes && in_transcript(c.stamp) &&
      notes::notes_tidy::outcome_anchor_supported(item.task + " [" + *c.stamp + "]", transcript)) {
    item.source = c.stamp;
    if (c.owner && speakers::roster::anchored_owner_supported(*c.owner, item.task + " [" + *c.stamp + "]", transcript))
      resolve_owner(item, *c.owner);
  }
  if (!due.empty()) item.due = due;
  item.anchored = item.source.has_value();
  return item;
}

void Reader::resolve_owner(MeetingActionItem& item, std::string_view raw) const {
  const std::string t = trimmed(raw);
  const std::string k = fold_key(raw);
  if (k.empty() || note::markdown::is_unassigned(raw)) return;
  if (std::ranges::find(aliases, k) != aliases.end() ||
      (k.find('@') != std::string::npos && is_user_address(t))) {
    item.owner_is_me = true;
    return;
  }
  for (const Participant& p : *participants) {
    const std::string name = p.name ? fold_key(*p.name) : std::string();
    const bool by_name = p.name && (name == k || leading_word(name) == k);
    const bool by_email = p.email && (base::text::equals_ignore_ascii_case(*p.email, t) ||
                                      fold_key(std::string_view(*p.email).substr(0, p.email->find('@'))) == k);
    if (by_name || by_email) {
      item.owner = p.name ? *p.name : t;
      return;
    }
  }
  item.owner = t;
}

std::vector<Participant> read_participants(const note::markdown::Frontmatter& fm, const Reader& reader,
                                           const ReadServices& services) {
  std::vector<Participant> out;
  if (!services.parse_attendee) return out;
  for (const std::string& entry : fm.attendees) {
    Participant p = services.parse_attendee(entry);
    if (!p.name && !p.email) continue;
    if (p.name && std::ranges::find(reader.aliases, fold_key(*p.name)) != reader.aliases.end()) continue;
    if (p.email && reader.is_user_address(*p.email)) continue;
    const bool duplicate = std::ranges::any_of(out, [&](const Participant& kept) {
      return p.email ? kept.email == p.email : kept.name == p.name;
    });
    if (!duplicate) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

// Named as the panel's records: a recipient, the mail draft, one action line.
const json::Record<Participant>& Participant::json_record() {
  static const json::Record<Participant> r{"MailRecipient",
                                           {
                                               json::optional("name", &Participant::name),
                                               json::optional("email", &Participant::email),
                                           }};
  return r;
}

const json::Record<EmailDraft>& EmailDraft::json_record() {
  using D = EmailDraft;
  static const json::Record<D> r{"MailDraft",
                                 {
                                     json::required("to", &D::to),
                                     json::required("subject", &D::subject),
                                     json::required("body", &D::body),
                                     json::required("mailto", &D::mailto),
                                     json::required("included_items", &D::included_items),
                                     json::required("total_items", &D::total_items),
                                 }};
  return r;
}

const json::Record<ExportLine>& ExportLine::json_record() {
  static const json::Record<ExportLine> r{"ActionLine",
                                          {
                                              json::required("index", &ExportLine::index),
                                              json::required("title", &ExportLine::title),
                                              json::required("notes", &ExportLine::notes),
                                              json::required("line", &ExportLine::line),
                                          }};
  return r;
}

std::string fold_key(std::string_view input) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const std::string valid = base::text::to_valid_utf8(input);
  std::string decomposed;
  if (U_SUCCESS(status)) {
    const icu::UnicodeString normal = nfd->normalize(icu::UnicodeString::fromUTF8(valid), status);
    if (U_SUCCESS(status)) normal.toUTF8String(decomposed);
  }
  if (decomposed.empty()) decomposed = valid;
  std::string kept;
  for (std::size_t at = 0; at < decomposed.size();) {
    const base::text::Scalar s = base::text::decode(decomposed, at);
    if (!(s.value >= 0x300 && s.value <= 0x36F)) kept.append(decomposed, at, s.size);
    at += s.size;
  }
  return std::string(base::text::trim_white_space(base::text::to_lower(kept)));
}

std::string normalize_words(std::string_view input) {
  const std::string folded = fold_key(input);
  std::string out;
  bool gap = false;
  for (std::size_t at = 0; at < folded.size();) {
    const base::text::Scalar s = base::text::decode(folded, at);
    if (s.valid && u_isalnum(static_cast<UChar32>(s.value))) {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(folded, at, s.size);
    } else {
      gap = true;
    }
    at += s.size;
  }
  return out;
}

bool task_texts_match(std::string_view a, std::string_view b) {
  const std::string x = normalize_words(a);
  const std::string y = normalize_words(b);
  if (x.empty() || y.empty()) return false;
  if (x == y) return true;
  if (std::min(x.size(), y.size()) < 12) return false;
  return x.find(y) != std::string::npos || y.find(x) != std::string::npos;
}

ReadServices default_read_services() {
  ReadServices services;
  services.derive_meeting_id = [](std::string_view note) { return agents::pellum_mcp::derive_meeting_id(note); };
  services.parse_attendee = [](std::string_view entry) {
    events_automations::Attendee attendee = events_automations::parse_attendee(entry);
    return Participant{std::move(attendee.name), std::move(attendee.email)};
  };
  services.parse_duration_secs = [](std::string_view duration) {
    return events_automations::parse_duration_secs(duration);
  };
  return services;
}

std::expected<MeetingActions, PostMeetingError> MeetingActions::parse(std::string_view note,
                                                                      const config::Config& config,
                                                                      const ReadServices& services) {
  const note::markdown::SplitNote split = note::markdown::split_frontmatter(note);
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (!fm) return std::unexpected(PostMeetingError::Frontmatter{std::move(fm.error())});

  Reader reader{config, {}, {}, {}, config.identity.all_user_aliases(), nullptr};
  for (const std::string& alias : reader.user_addresses) reader.aliases.push_back(fold_key(alias));
  if (config.identity.name && !trimmed(*config.identity.name).empty()) {
    reader.aliases.push_back(fold_key(*config.identity.name));
    reader.aliases.push_back(fold_key(leading_word(trimmed(*config.identity.name))));
  }
  for (std::string_view word : {"me", "you", "yo", "i"}) reader.aliases.emplace_back(word);
  std::erase_if(reader.aliases, [](const std::string& a) { return a.empty(); });

  MeetingActions out;
  out.meeting_id = services.derive_meeting_id ? services.derive_meeting_id(note) : std::string();
  out.title = trimmed(fm->title);
  out.date_label = std::string(months[static_cast<std::size_t>(std::clamp(fm->date.month, 1, 12) - 1)]) + " " +
                   std::to_string(fm->date.day);
  out.date = fm->date;
  out.participants = read_participants(*fm, reader, services);
  reader.participants = &out.participants;
  const std::string name = config.identity.name ? trimmed(*config.identity.name) : std::string();
  out.my_name = name.empty() ? "Me" : std::string(leading_word(name));

  const std::vector<Section> all = sections(split.body);
  reader.transcript = joined(group(all, {"transcript", "transcripcion"}));
  for (const auto& [seconds, spelling] : note::provenance::transcript_stamps(reader.transcript)) reader.stamps.insert(seconds);

  const std::vector<SectionItem> decisions = section_items(group(all, {"decisions", "decisiones"}));
  const auto kept_stamp = [&](const std::optional<std::string>& stamp) {
    return reader.in_transcript(stamp) ? stamp : std::nullopt;
  };
  if (!fm->decisions.empty()) {
    for (const note::markdown::Decision& d : fm->decisions) {
      const auto match = std::ranges::find_if(decisions, [&](const SectionItem& s) { return task_texts_match(s.text, d.text); });
      out.decisions.push_back({trimmed(d.text), match != decisions.end() ? kept_stamp(match->stamp) : std::nullopt});
    }
  } else {
    for (const SectionItem& s : decisions) out.decisions.push_back({s.text, kept_stamp(s.stamp)});
  }

  std::vector<SectionItem> items =
      section_items(group(all, {"action items", "tasks", "next steps", "acciones", "tareas"}));
  for (SectionItem& item : items) split_owner_prefix(item);
  std::vector<Reader::Candidate> candidates;
  if (!fm->action_items.empty()) {
    for (const note::markdown::ActionItem& a : fm->action_items) {
      const auto match = std::ranges::find_if(items, [&](const SectionItem& s) { return task_texts_match(s.text, a.task); });
      const bool found = match != items.end();
      candidates.push_back({a.assignee, a.task, a.due, found ? match->stamp : std::nullopt,
                            a.source == "notes" || (found && match->from_notes),
                            base::text::equals_ignore_ascii_case(a.status, "done")});
    }
  } else {
    // A ticked box is a done item, and done items are no follow-ups.
    for (SectionItem& s : items) candidates.push_back({s.owner, s.text, std::nullopt, s.stamp, s.from_notes, s.ticked});
  }
  for (Reader::Candidate& c : candidates)
    if (auto item = reader.build(std::move(c))) out.action_items.push_back(std::move(*item));

  out.summary = trimmed(joined(group(all, {"summary", "resumen"})));
  if (services.parse_duration_secs)
    if (const auto secs = services.parse_duration_secs(fm->duration))
      out.duration_label = std::to_string(std::max<std::uint64_t>(1, (*secs + 30) / 60)) + " min";
  out.restricted = fm->sensitivity == note::markdown::Sensitivity::Restricted || fm->visibility == note::markdown::Visibility::Private;
  return out;
}

}  // namespace orvane::post_meeting
