// The dictation settings page's records.
#include "orvane/desktop_dictation/dictation_experience.hpp"

#include "orvane/config/config.hpp"

namespace orvane::json {

const Record<config::TargetRule>& RecordOf<config::TargetRule>::get() {
  using T = config::TargetRule;
  static const Record<T> r{
      "TargetRule", {required("target", &T::target), required("mode", &T::mode), required("style", &T::style)}};
  return r;
}

const Record<config::DictationExperience>& RecordOf<config::DictationExperience>::get() {
  using E = config::DictationExperience;
  static const Record<E> r{"DictationExperience",
                           {
                               defaulted("context_enabled", &E::context_enabled),
                               defaulted("writing_style", &E::writing_style),
                               defaulted("target_rules", &E::target_rules),
                               defaulted("dictionary", &E::dictionary),
                               defaulted("microphone_mode", &E::microphone_mode),
                               defaulted("microphones", &E::microphones),
                               defaulted("include_virtual_microphones", &E::include_virtual_microphones),
                               defaulted("clipboard_restore_delay_ms", &E::clipboard_restore_delay_ms),
                               defaulted("paste_last_enabled", &E::paste_last_enabled),
                               defaulted("paste_last_shortcut", &E::paste_last_shortcut),
                               defaulted("history_shortcut_enabled", &E::history_shortcut_enabled),
                               defaulted("history_shortcut", &E::history_shortcut),
                           }};
  return r;
}

}  // namespace orvane::json

namespace orvane::desktop_dictation::dictation_experience {

const json::Record<Preferences>& Preferences::json_record() {
  static const json::Record<Preferences> r{
      "Preferences",
      {json::required("experience", &Preferences::experience), json::required("snippets", &Preferences::snippets)}};
  return r;
}

const json::Record<DictationModelStatus>& DictationModelStatus::json_record() {
  using S = DictationModelStatus;
  static const json::Record<S> r{"DictationModelStatus",
                                 {json::required("name", &S::name), json::required("ready", &S::ready)}};
  return r;
}

const json::Record<DictationPreferencesReply>& DictationPreferencesReply::json_record() {
  using R = DictationPreferencesReply;
  static const json::Record<R> r{"DictationPreferencesReply",
                                 {json::required("experience", &R::experience),
                                  json::required("snippets", &R::snippets), json::required("model", &R::model)}};
  return r;
}

DictationPreferencesReply preferences_reply(const config::Config& config, bool model_ready) {
  const config::DictationConfig& dictation = config.dictation;
  DictationPreferencesReply reply{dictation.experience, dictation.voice_snippets, {}};
  if (dictation.cleanup_engine == "off" || dictation.cleanup_engine == "none")
    reply.experience.writing_style = "literal";
  reply.model.name = dictation.backend == "parakeet" ? config.transcription.parakeet_model : dictation.model;
  reply.model.ready = model_ready;
  return reply;
}

}  // namespace orvane::desktop_dictation::dictation_experience
