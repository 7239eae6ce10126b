// Test support: a generated meetings library of realistic shape for tests and benches.
// Words follow a Zipf law over a made-up vocabulary (some accented, a few written
// decomposed), notes average about 14 KB (meetings with a transcript, shorter memos and
// dictations), attendees carry accents, a share is restricted, and everything follows
// from the seed, so two runs write byte-identical libraries.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::test_support {

struct LibraryShape {
  std::size_t notes = 1000;
  std::uint64_t seed = 20261218;
  std::size_t mean_note_bytes = 14 * 1024;
  std::size_t vocabulary = 30000;
  double zipf_exponent = 1.05;
  unsigned restricted_per_mille = 30;
  bool audio_sidecars = false;  // an empty "<note>.wav" beside each meeting
  // People attending and mentioned: the first 16 are always the same names; past them
  // more are made up, and each note draws its people Zipf-weighted over all of them.
  std::size_t people = 16;
  // Meetings carry what the pipeline writes for knowledge: an entity link for each
  // attendee and mentioned person, and now and then a decision.
  bool entity_links = false;
};

struct GeneratedNote {
  std::filesystem::path path;
  std::string type;  // meeting, memo, dictation
  std::string date;  // as written in the front matter
  bool restricted = false;
};

struct GeneratedLibrary {
  std::vector<GeneratedNote> notes;        // in the order written
  std::vector<std::string> words_by_rank;  // most frequent first, as written (precomposed)
  std::vector<std::string> people;
  std::uint64_t bytes = 0;
};

namespace library_detail {

// The draw of the standard engine, so the sequence is the same with every library.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t next() { return engine_(); }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  bool chance(unsigned per_mille) { return below(1000) < per_mille; }

 private:
  std::mt19937_64 engine_;
};

inline std::vector<std::string> make_vocabulary(std::size_t size, Draw& draw) {
  static constexpr std::string_view onsets[] = {"b", "c", "d", "f", "g", "k", "l", "m", "n", "p", "r",
                                                "s", "t", "v", "z", "br", "st", "tr", "pl", "gr", "ch", "sh"};
  static constexpr std::string_view vowels[] = {"a", "e", "i", "o", "u", "ai", "ou", "ea"};
  static constexpr std::string_view accented[] = {"é", "ü", "ñ", "ø", "å", "ç", "è", "ö"};
  std::vector<std::string> words;
  words.reserve(size);
  std::vector<std::string> seen;
  while (words.size() < size) {
    std::string word;
    const std::size_t syllables = 1 + draw.below(3) + (words.size() > 2000 ? 1 : 0);
    for (std::size_t s = 0; s < syllables; ++s) {
      word += onsets[draw.below(std::size(onsets))];
      word += draw.chance(60) ? accented[draw.below(std::size(accented))] : vowels[draw.below(std::size(vowels))];
    }
    if (draw.chance(200)) word += onsets[draw.below(std::size(onsets))];
    words.push_back(std::move(word));
  }
  return words;  // repeats are harmless: they only merge two ranks
}

// Precomposed accents written as a base letter and a combining mark.
inline std::string decomposed(std::string_view word) {
  static const std::pair<std::string_view, std::string_view> forms[] = {
      {"é", "e\u0301"}, {"ü", "u\u0308"}, {"ñ", "n\u0303"}, {"å", "a\u030A"},
      {"ç", "c\u0327"}, {"è", "e\u0300"}, {"ö", "o\u0308"}};
  std::string out(word);
  for (const auto& [from, to] : forms)
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  return out;
}

class Zipf {
 public:
  Zipf(std::size_t n, double s) {
    cumulative_.reserve(n);
    double total = 0;
    for (std::size_t r = 1; r <= n; ++r) cumulative_.push_back(total += 1.0 / std::pow(static_cast<double>(r), s));
    for (double& c : cumulative_) c /= total;
  }
  std::size_t rank(Draw& draw) const {
    const auto at = std::ranges::lower_bound(cumulative_, draw.unit());
    return std::min<std::size_t>(static_cast<std::size_t>(at - cumulative_.begin()), cumulative_.size() - 1);
  }

 private:
  std::vector<double> cumulative_;
};

// Made-up "First Last" names, none of the 16 fixed ones, distinct, from their own draw
// so the notes' draw is not disturbed.
inline std::vector<std::string> more_people(std::size_t count, std::uint64_t seed) {
  static constexpr std::string_view first[] = {
      "Ada",   "Bruno", "Cléa",  "Dara",  "Eero",  "Farah", "Gítá", "Hugo",  "Ines",  "Jonas", "Kaja",  "Luís",
      "Mira",  "Nils",  "Oona",  "Pavel", "Quinn", "Rosa",  "Sven",  "Tomás", "Ulla",  "Vera",  "Wen",   "Xavi",
      "Yara",  "Zeno",  "Aino",  "Bea",   "Cyril", "Dóra",  "Elif",  "Femi",  "Greta", "Hana",  "Igor",  "Jana",
      "Kofi",  "Lea",   "Malik", "Noor",  "Otto",  "Pia",   "Rafa",  "Saoirse", "Tariq", "Uma", "Vito",  "Wanda",
      "Yusuf", "Zsófi", "Anouk", "Björk", "Chidi", "Dev",   "Esme",  "Filip", "Gaia",  "Henk",  "Ilse",  "Joël",
      "Kiran", "Lior",  "Maëlle", "Nuno", "Olek",  "Petra", "Rania", "Sami",  "Teo",   "Uriel", "Valt",  "Yoko"};
  static constexpr std::string_view last[] = {
      "Aalto",   "Berger",  "Castro",  "Dahl",    "Eriksen", "Fischer", "García",  "Horvath", "Ito",     "Jansen",
      "Kowalski", "Laurent", "Moreau", "Nowak",   "Ortiz",   "Petrov",  "Quint",   "Rahman",  "Sato",    "Tanaka",
      "Ueda",    "Vargas",  "Weber",   "Xu",      "Yilmaz",  "Zhang",   "Almeida", "Brandt",  "Çelik",   "Duarte",
      "Engel",   "Fontaine", "Gruber", "Haas",    "Iqbal",   "Jovanović", "Keller", "Lindqvist", "Mendes", "Nakamura",
      "Olsen",   "Park",    "Richter", "Santos",  "Takács",  "Urban",   "Vogel",   "Wójcik",  "Young",   "Zimmer",
      "Abara",   "Bauer",   "Costa",   "Dubois",  "Esposito", "Ferrari", "Gómez",  "Hansen",  "Ivanova", "Jung",
      "Kim",     "López",   "Müller",  "Nielsen", "Okoro",   "Popescu", "Rossi",   "Schmidt", "Tremblay", "Varga",
      "Wagner",  "Yamamoto"};
  std::vector<std::string> names;
  const std::size_t combos = std::size(first) * std::size(last);
  names.reserve(std::min(count, combos));
  // A stride coprime with the number of pairs walks every pair once, in a scattered order.
  Draw draw(seed ^ 0x9e3779b97f4a7c15u);
  std::size_t stride = 1 + draw.below(combos - 1);
  while (std::gcd(stride, combos) != 1) ++stride;
  for (std::size_t i = 0, at = draw.below(combos); i < count && i < combos; ++i, at = (at + stride) % combos)
    names.push_back(std::string(first[at % std::size(first)]) + " " + std::string(last[at / std::size(first)]));
  return names;
}

inline std::string two_digits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace library_detail

// Writes the library below `root` (created when missing) in year/month folders.
inline GeneratedLibrary generate_library(const std::filesystem::path& root, const LibraryShape& shape) {
  using namespace library_detail;
  namespace fs = std::filesystem;
  Draw draw(shape.seed);
  GeneratedLibrary library;
  library.words_by_rank = make_vocabulary(std::max<std::size_t>(shape.vocabulary, 100), draw);
  library.people = {"Zoë Müller",     "José Álvarez", "Ann Lee",      "Björn Ødegaard", "Zod María",
                    "Chen Wei",       "Priya Nair",   "Ola Nordmann", "İlker Yılmaz",   "Émile Dubois",
                    "Sam O'Brien",    "Ngozi Okafor", "Lukas Novák",  "Aiko Tanaka",    "Maria Rossi",
                    "Dmitri Ivanov"};
  if (shape.people > library.people.size()) {
    auto more = more_people(shape.people - library.people.size(), shape.seed);
    library.people.insert(library.people.end(), more.begin(), more.end());
  }
  const Zipf zipf(library.words_by_rank.size(), shape.zipf_exponent);
  // The 16 fixed names are drawn evenly, as they always were; a larger cast by rank.
  const Zipf people_zipf(library.people.size(), 1.0);
  const bool weighted_people = library.people.size() > 16;
  auto word = [&]() -> std::string {
    const std::string& w = library.words_by_rank[zipf.rank(draw)];
    return draw.chance(20) ? decomposed(w) : w;
  };
  auto sentence = [&](std::size_t words) {
    std::string s;
    for (std::size_t i = 0; i < words; ++i) {
      std::string w = word();
      if (i == 0 && !w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
      if (i != 0) s += ' ';
      s += w;
      if (i + 1 < words && draw.chance(60)) s += ',';
    }
    return s + (draw.chance(100) ? "?" : ".");
  };
  auto person = [&] {
    return library.people[weighted_people ? people_zipf.rank(draw) : draw.below(library.people.size())];
  };

  fs::create_directories(root);
  std::int64_t day = 0;
  for (std::size_t n = 0; n < shape.notes; ++n) {
    day += draw.chance(300) ? 0 : 1;  // some days hold two notes
    const int year = 2023 + static_cast<int>((day / 360) % 5);
    const int month = 1 + static_cast<int>((day / 30) % 12);
    const int dom = 1 + static_cast<int>(day % 28);
    static constexpr std::string_view offsets[] = {"+00:00", "+01:00", "-07:00", "+05:30", "+09:00", "+02:00"};
    const std::string date = std::to_string(year) + "-" + two_digits(month) + "-" + two_digits(dom) + "T" +
                             two_digits(8 + static_cast<int>(draw.below(10))) + ":" +
                             two_digits(static_cast<int>(draw.below(4)) * 15) + ":00" +
                             std::string(offsets[draw.below(std::size(offsets))]);
    const std::size_t kind = draw.below(100);
    const std::string type = kind < 70 ? "meeting" : kind < 85 ? "memo" : "dictation";
    const double factor = (type == "meeting" ? 1.15 : type == "memo" ? 0.6 : 0.55) * (0.5 + draw.unit());
    const auto target = static_cast<std::size_t>(static_cast<double>(shape.mean_note_bytes) * factor);
    const bool restricted = draw.chance(shape.restricted_per_mille);

    std::string title;
    for (std::size_t i = 0, count = 2 + draw.below(3); i < count; ++i) title += (i ? " " : "") + word();
    std::string text = "---\ntitle: \"" + title + "\"\ntype: " + type + "\ndate: " + date + "\n";
    std::vector<std::string> attendees;
    if (type == "meeting")
      for (std::size_t i = 0, count = 2 + draw.below(5); i < count; ++i) {
        std::string p = person();
        if (std::ranges::find(attendees, p) == attendees.end()) attendees.push_back(std::move(p));
      }
    if (!attendees.empty()) {
      text += "attendees:\n";
      for (const auto& a : attendees) text += "- \"" + a + "\"\n";
    }
    std::vector<std::string> mentioned;
    if (draw.chance(300)) {
      mentioned.push_back(person());
      text += "people:\n- \"" + mentioned.back() + "\"\n";
    }
    if (draw.chance(300)) text += "recorded_by: \"" + person() + "\"\n";
    if (type == "meeting" && draw.chance(500)) {
      text += "action_items:\n";
      for (std::size_t i = 0, count = 1 + draw.below(3); i < count; ++i)
        text += "- assignee: \"" + (attendees.empty() ? person() : attendees[draw.below(attendees.size())]) +
                "\"\n  task: \"" + sentence(5) + "\"\n  status: " + (draw.chance(600) ? "open" : "done") + "\n";
    }
    if (shape.entity_links && (!attendees.empty() || !mentioned.empty())) {
      text += "entities:\n  people:\n";
      for (const auto* list : {&attendees, &mentioned})
        for (const auto& p : *list) {
          std::string slug;
          for (const char c : p) slug += c == ' ' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
          text += "  - slug: \"" + slug + "\"\n    label: \"" + p + "\"\n";
        }
      if (type == "meeting" && draw.chance(400)) text += "decisions:\n- text: \"" + sentence(6) + "\"\n";
    }
    if (restricted) text += "sensitivity: restricted\n";
    text += "---\n\n# " + title + "\n\n";
    // A reference code that a handful of notes share: the rare words of a library.
    std::string code;
    for (std::size_t v = (n * 7919) % 3001 + 1; v != 0; v /= 7) code += "kvxzqjw"[v % 7];
    text += "Ref: " + code + "-" + std::to_string(n % 97) + "\n\n## Summary\n\n";
    for (std::size_t i = 0; i < 3; ++i) text += "- " + sentence(8 + draw.below(10)) + "\n";
    text += type == "meeting" ? "\n## Transcript\n\n" : "\n## Notes\n\n";
    for (int second = 0; text.size() < target; second += 7 + static_cast<int>(draw.below(30))) {
      if (type == "meeting") {
        const std::string who = attendees.empty() ? "SPEAKER_1" : attendees[draw.below(attendees.size())];
        text += "[" + two_digits(second / 3600) + ":" + two_digits(second / 60 % 60) + ":" + two_digits(second % 60) +
                "] " + who + ": ";
      }
      text += sentence(6 + draw.below(20)) + "\n";
      if (type != "meeting" && draw.chance(150)) text += "\n";
    }

    const fs::path dir = root / std::to_string(year) / two_digits(month);
    fs::create_directories(dir);
    std::string stem = date.substr(0, 10) + "-" + library.words_by_rank[n % 997 + 3];
    fs::path path = dir / (stem + ".md");
    for (int k = 2; fs::exists(path); ++k) path = dir / (stem + "-" + std::to_string(k) + ".md");
    std::ofstream(path, std::ios::binary) << text;
    if (shape.audio_sidecars && type == "meeting") std::ofstream(fs::path(path).replace_extension(".wav"));
    library.bytes += text.size();
    library.notes.push_back({path, type, date, restricted});
  }
  return library;
}

}  // namespace orvane::test_support
