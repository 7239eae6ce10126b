// The library's search field: one search over the authorized corpus, its hits as the
// search gives them. A damaged settings file does not stop a search: it reads as defaults.
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/meeting_library.hpp"
#include "orvane/search/modes.hpp"

namespace orvane::desktop_library::commands {

std::expected<std::vector<search::SearchHit>, SearchError> search_worker(
    std::string_view query, const desktop_state::Settings& settings, std::vector<note::markdown::LeftOut>* left_out) {
  const config::Config config = settings.load();
  return search::search_with_mode(query, config, search::SearchFilters{}, search::SearchMode::Auto, nullptr,
                                  std::nullopt, left_out);
}

}  // namespace orvane::desktop_library::commands
