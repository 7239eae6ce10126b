// The About-you profile's save and the vocabulary list's four commands, under the
// settings lock.
#include "orvane/desktop_setup/about_you.hpp"

#include <fmt/format.h>

#include <exception>
#include <variant>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/transcribe/vocabulary.hpp"

namespace orvane::desktop_setup::commands {

using desktop_main::commands::AboutYou;

namespace {

namespace fs = std::filesystem;
namespace dd = desktop_dispatch;
namespace vocabulary = transcribe::vocabulary;

struct ProfileField {
  std::string_view label;
  std::size_t limit;
};
constexpr ProfileField name_field{"Your name", 80};
constexpr ProfileField role_field{"Your role", 80};
constexpr ProfileField company_field{"Your company", 80};
constexpr ProfileField description_field{"The company description", 600};

// A term view keeps its declared key order on the way out.
template <class T>
std::expected<dd::Answer, std::string> term_answer(const vocabulary::Result<T>& result) {
  if (!result) return std::unexpected(vocabulary_error_message(result.error()));
  if constexpr (std::is_same_v<T, std::vector<vocabulary::VocabularyTermView>>) {
    json::Json list = json::Json::array();
    for (const auto& view : *result) list.push_back(vocabulary::to_json(view));
    return dd::answer_record(list);
  } else {
    return dd::answer_record(vocabulary::to_json(*result));
  }
}

}  // namespace

SettingsLock& settings_lock() {
  static SettingsLock lock;
  return lock;
}

std::expected<std::optional<std::string>, SettingsChangeError> normalize_profile_field(std::string_view text,
                                                                                       std::string_view label,
                                                                                       std::size_t limit) {
  const std::string valid = base::text::to_valid_utf8(text);
  std::string joined;
  for (const auto word : base::text::split_white_space(valid)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  if (base::text::count_chars(joined) > limit)
    return std::unexpected(SettingsChangeError::TooLong{std::string(label), limit});
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::expected<AboutYou, SettingsChangeError> save_about_you(
    SettingsLock& lock, const desktop_state::Settings& settings, const AboutYou& about) {
  const auto held = lock.lock();
  // Strictly: a lenient load of a malformed file would save the defaults over it.
  auto config = settings.load_strict();
  if (!config) return std::unexpected(std::move(config.error()));
  auto name = normalize_profile_field(about.name, name_field.label, name_field.limit);
  if (!name) return std::unexpected(std::move(name.error()));
  auto role = normalize_profile_field(about.role, role_field.label, role_field.limit);
  if (!role) return std::unexpected(std::move(role.error()));
  auto company = normalize_profile_field(about.company, company_field.label, company_field.limit);
  if (!company) return std::unexpected(std::move(company.error()));
  auto description =
      normalize_profile_field(about.company_description, description_field.label, description_field.limit);
  if (!description) return std::unexpected(std::move(description.error()));

  config->identity.name = std::move(*name);
  config->about_you.role = std::move(*role);
  config->about_you.company = std::move(*company);
  config->about_you.company_description = std::move(*description);
  if (auto saved = config->save_to(settings.path()); !saved)
    return std::unexpected(SettingsChangeError::ProfileNotSaved{std::move(saved.error())});
  return desktop_main::commands::about_you(*config);
}

std::string vocabulary_error_message(const vocabulary::VocabularyError& error) {
  if (std::holds_alternative<vocabulary::VocabularyError::Parse>(error.value))
    return "Your vocabulary file couldn’t be read, so Pellum left it untouched. Fix or remove "
           "~/.orvane/vocabulary.toml.";
  if (const auto* io = std::get_if<vocabulary::VocabularyError::Io>(&error.value))
    return fmt::format("Couldn’t reach your vocabulary file: {}", io->error.text());
  if (const auto* message = std::get_if<vocabulary::VocabularyError::Message>(&error.value)) return message->sentence;
  return error.text();
}

void bind_about_you_rows(dd::Rows& rows, AboutYouServices services) {
  rows.bind("cmd_save_about_you", dd::command(dd::key<AboutYou>("about"),
                                              [services](const AboutYou& about) {
                                                return save_about_you(*services.lock, *services.settings, about);
                                              }));
  rows.bind("cmd_vocabulary_list",
            dd::command([services] { return term_answer(vocabulary::list_terms_at(services.vocabulary_path())); }));
  rows.bind("cmd_vocabulary_add",
            dd::command(dd::key<std::string>("term"), dd::optional_key<std::vector<std::string>>("variants"),
                        [services](const std::string& term,
                                   const std::optional<std::vector<std::string>>& variants)
                            -> std::expected<dd::Answer, std::string> {
                          const auto held = services.lock->lock();
                          return term_answer(vocabulary::add_term_at(services.vocabulary_path(), term,
                                                                     variants.value_or(std::vector<std::string>{})));
                        }));
  rows.bind("cmd_vocabulary_remove",
            dd::command(dd::key<std::string>("id"),
                        [services](const std::string& id) -> std::expected<void, std::string> {
                          const auto held = services.lock->lock();
                          if (auto removed = vocabulary::remove_term_at(services.vocabulary_path(), id); !removed)
                            return std::unexpected(vocabulary_error_message(removed.error()));
                          return {};
                        }));
  rows.bind("cmd_vocabulary_set_variants",
            dd::command(dd::key<std::string>("id"), dd::key<std::vector<std::string>>("variants"),
                        [services](const std::string& id, const std::vector<std::string>& variants)
                            -> std::expected<dd::Answer, std::string> {
                          const auto held = services.lock->lock();
                          return term_answer(
                              vocabulary::set_term_variants_at(services.vocabulary_path(), id, variants));
                        }));
}

}  // namespace orvane::desktop_setup::commands
