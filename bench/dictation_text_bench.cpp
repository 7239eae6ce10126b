// The text path of one dictated utterance, whole: sound annotations dropped, the rule
// cleanup with self-corrections removed, the polish plan, the reply check against a
// reply with one word changed, the shaping for the caret and the correction lookup in
// the field afterwards. It runs on a natural 4,000-byte English and Spanish dictation,
// then with one stage fed an adversarial input of the same order of size: a 4,096-byte
// chain of "actually" corrections for the cleanup, 1,024 tokens with 32 correction
// readings for the reply check, and an 8 KiB field of near misses for the correction
// lookup. Each adversarial path is compared with the natural English one.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "best_time.hpp"
#include "orvane/dictation/cleanup.hpp"
#include "orvane/dictation/cursor_shaping.hpp"
#include "orvane/dictation/polish_accept.hpp"
#include "orvane/dictation/polish_plan.hpp"

namespace {

namespace dictation = orvane::dictation;
namespace cleanup = dictation::dictation_cleanup;
namespace polish = dictation::dictation_polish;
namespace experience = dictation::dictation_experience;
using Clock = std::chrono::steady_clock;

struct Utterance {
  std::string raw;                         // as the recogniser heard it
  std::optional<std::string> transcript;  // what the polish sees, when not the cleaned text
  std::optional<std::string> reply;       // the model's answer, when not the transcript with one word changed
  std::optional<std::string> inserted;    // the text as inserted, when not the shaped text
  std::optional<std::string> field;       // the field read back, when not the inserted text with one word changed
};

// Sentences in the register of a dictated memo, each with the fillers, stutters and
// corrections a recogniser hands over.
std::string natural(const std::vector<std::string>& sentences) {
  std::string out;
  for (std::size_t i = 0; out.size() < 4000; ++i) {
    if (!out.empty()) out.push_back(' ');
    out += fmt::format(fmt::runtime(sentences[i % sentences.size()]), i + 2);
  }
  return out.substr(0, out.rfind(' ', 4000));
}

const std::vector<std::string> english = {
    "Um so the plan for the release is that we ship on day {} of the sprint.",
    "I think the the build is fine but we should check the flaky test again.",
    "(coughs) Can you send the report to Maria before lunch on Monday, actually Tuesday?",
    "We talked about the budget and uh the hiring plan for the next quarter.",
    "Please keep the notes short and put the open questions at the end.",
    "The customer asked for {} more seats, and we said we would confirm by Friday.",
    "Let's move the design review to the afternoon so everyone can join.",
};

const std::vector<std::string> spanish = {
    "Eh bueno el plan para la entrega es que salimos el día {} del sprint.",
    "Creo que la la compilación está bien pero hay que revisar la prueba otra vez.",
    "(tose) Podés mandarle el informe a María antes del almuerzo del lunes, digo del martes.",
    "Hablamos del presupuesto y este del plan de contratación del próximo trimestre.",
    "Por favor dejá las notas cortas y poné las preguntas abiertas al final.",
    "El cliente pidió {} puestos más y le dijimos que confirmamos el viernes.",
    "Pasemos la revisión del diseño a la tarde así todos pueden sumarse.",
};

// The same text with its middle word replaced.
std::string one_word_changed(std::string_view text) {
  std::string out(text);
  const std::size_t middle = out.find(' ', out.size() / 2);
  if (middle == std::string::npos) return out + " x";
  const std::size_t end = std::min(out.find(' ', middle + 1), out.size());
  out.replace(middle + 1, end - middle - 1, "elsewhere");
  return out;
}

cleanup::CleanupOptions options() {
  cleanup::CleanupOptions out;
  out.language = "auto";
  out.target_kind = dictation::DictationTargetKind::email_document;
  return out;
}

const std::vector<std::string> vocabulary = {"Supabase", "Kubernetes", "María", "Pellum", "GitHub"};
const std::vector<polish::DictionaryPair> dictionary = {{"jay son", "JSON"}, {"pell um", "Pellum"}};
const experience::Dictionary shaping_dictionary = {{"jay son", "JSON"}};

// One utterance through the whole path; the results are folded into a count so none of
// the work can be skipped.
std::size_t text_path(const Utterance& u) {
  const std::string stripped = cleanup::strip_sound_annotations(u.raw);
  const std::string cleaned = cleanup::clean(stripped, options(), true);
  const std::string transcript = u.transcript.value_or(cleaned);
  const polish::PolishPlan plan = polish::plan_with_dictionary(transcript, polish::PolishMode::Clean, vocabulary,
                                                               dictionary)
                                      .value_or(polish::PolishPlan{{}, transcript, {}, polish::PolishMode::Clean});
  const auto accepted =
      polish::accept_reply_with_context(transcript, u.reply.value_or(one_word_changed(transcript)), plan);
  const dictation::dictation_context::CursorContext caret{"Notes from today: ", "", ""};
  const std::string shaped = experience::format_for_cursor(cleaned, caret, "natural",
                                                           dictation::DictationTargetKind::email_document,
                                                           shaping_dictionary);
  const std::string inserted = u.inserted.value_or(shaped);
  const auto correction = experience::field_correction_candidate(
      inserted, u.field.value_or("Notes from today: " + one_word_changed(inserted)), true, true, false);
  return cleaned.size() + plan.candidates.size() + (accepted ? 1 : 0) + shaped.size() + (correction ? 1 : 0);
}

using orvane::bench::best_ms;

double measure(const Utterance& u) {
  volatile std::size_t sink = 0;
  return best_ms(15, [&] { sink = sink + text_path(u); });
}

// "buy 3, actually 4, actually 5, …" to 4,096 bytes: every marker a correction.
std::string correction_chain() {
  std::string out = "buy 3";
  for (int n = 4; out.size() < 4096; ++n) out += fmt::format(", actually {}", n);
  return out.substr(0, 4096);
}

// 1,024 tokens in which every "sorry" swaps one name for another: the first 32 make
// readings, and the reply fits each reading's context, so every one is aligned in full.
std::pair<std::string, std::string> correction_readings() {
  std::string transcript;
  std::string reply;
  for (std::size_t tokens = 0; tokens + 5 <= 1024; tokens += 5) {
    transcript += "tell Ann sorry Bob now ";
    reply += "tell Bob now ";
  }
  transcript += "ok";
  reply += "ok";
  return {transcript, reply};
}

// An 8 KiB field of the inserted words but for its last two, at every offset: each
// window is compared to its end.
std::pair<std::string, std::string> near_miss_field() {
  std::string field;
  while (field.size() + 2 <= 8192) field += "w ";
  std::string inserted;
  for (int i = 0; i < 2000; ++i) inserted += "w ";
  inserted += "x y";
  return {inserted, field};
}

}  // namespace

int main() {
  Utterance english_typical;
  english_typical.raw = natural(english);
  Utterance spanish_typical;
  spanish_typical.raw = natural(spanish);
  const double typical_en = measure(english_typical);
  const double typical_es = measure(spanish_typical);
  fmt::print("natural English ({} bytes):  {:8.2f} ms\n", english_typical.raw.size(), typical_en);
  fmt::print("natural Spanish ({} bytes):  {:8.2f} ms\n", spanish_typical.raw.size(), typical_es);

  Utterance chain = english_typical;
  chain.raw = correction_chain();
  Utterance readings = english_typical;
  std::tie(readings.transcript, readings.reply) = correction_readings();
  Utterance field = english_typical;
  std::tie(field.inserted, field.field) = near_miss_field();

  double worst = 0;
  for (const auto& [name, u] : {std::pair<const char*, const Utterance*>{"correction chain, 4,096 bytes", &chain},
                                {"1,024 tokens, 32 readings", &readings},
                                {"8 KiB field of near misses", &field}}) {
    const double ms = measure(*u);
    worst = std::max(worst, ms);
    fmt::print("{:<32} {:8.2f} ms  ({:.1f}×)\n", name, ms, ms / typical_en);
  }
  fmt::print("dictation text worst/typical: {:.1f}× (goal: ≤ 20)\n", worst / typical_en);
  return 0;
}
