#include "orvane/knowledge/para_person_plan.hpp"

#include <new>
#include <utility>

#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/capture.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/para_summary.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "para_generation.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

std::optional<std::vector<nlohmann::json>> parse_items(const std::string& bytes) {
  if (!base::text::valid_utf8(bytes)) return std::nullopt;
  nlohmann::json parsed = nlohmann::json::parse(bytes, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  return std::vector<nlohmann::json>(std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
}

std::optional<std::string_view> item_source(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto found = item.find("source");
  if (found == item.end() || !found->is_string()) return std::nullopt;
  return found->get_ref<const std::string&>();
}

std::expected<void, KnowledgeError> keep_privately(const config::Config& config, const fs::path& person,
                                                   std::string_view member, KnowledgeCapture& capture) {
  if (capture.store) return {};
  return write_preservation_record(config, pfs::join_name(person, member), capture);
}

// The summary's title when summary.md is exactly what we render for the items under it;
// otherwise the display name, once the summary is kept privately.
std::expected<std::string, KnowledgeError> summary_title(const config::Config& config, const fs::path& person,
                                                         ParaPersonInspection& inspection, const std::string& display,
                                                         const std::vector<nlohmann::json>& items) {
  if (!inspection.summary) return display;
  const std::string& current = inspection.summary->bytes;
  if (base::text::valid_utf8(current))
    if (auto check = rerender_para_summary(display, items, current); check && check->unchanged)
      return std::move(check->title);
  if (auto r = keep_privately(config, person, "summary.md", *inspection.summary); !r) return std::unexpected(r.error());
  return display;
}

}  // namespace

std::expected<ParaPersonPlan, KnowledgeError> plan_para_person(const config::Config& config, const fs::path& person,
                                                               ParaPersonInspection& inspection,
                                                               const SourceRecords& records, const SourceSet& sources,
                                                               FactClassifier classify) {
  const std::string display = file_name_str(person.filename().native()).value_or("Person");
  auto items = parse_items(inspection.items.bytes);
  if (!items) {
    if (auto r = keep_privately(config, person, "items.json", inspection.items); !r) return std::unexpected(r.error());
    if (inspection.summary)
      if (auto r = keep_privately(config, person, "summary.md", *inspection.summary); !r)
        return std::unexpected(r.error());
    return ParaPersonPlan{1, std::nullopt};
  }
  if (auto r = check_items_bounds(*items); !r) return std::unexpected(r.error());

  std::vector<nlohmann::json> kept;
  try {
    kept.reserve(items->size());
  } catch (const std::bad_alloc&) {
    return knowledge_error("PARA retained-item allocation failed");
  }
  ParaPersonPlan plan;
  bool preserve = false;
  for (const nlohmann::json& item : *items) {
    const auto source = item_source(item);
    if (!source) {
      ++plan.retracted;
      preserve = true;
      continue;
    }
    auto key = value_to_bounded_json("para", item);
    if (!key) return std::unexpected(key.error());
    switch (classify(records, sources, *source, *key)) {
      case FactClass::Keep:
        kept.push_back(item);
        continue;
      case FactClass::Unproven:
        preserve = true;
        [[fallthrough]];
      case FactClass::Retract:
        ++plan.retracted;
    }
  }
  if (preserve)
    if (auto r = keep_privately(config, person, "items.json", inspection.items); !r) return std::unexpected(r.error());
  auto title = summary_title(config, person, inspection, display, *items);
  if (!title) return std::unexpected(title.error());
  if (kept.empty()) return plan;

  auto encoded = encode_para_items(kept);
  if (!encoded) return std::unexpected(encoded.error());
  auto summary = render_para_summary(*title, kept);
  if (!summary) return std::unexpected(summary.error());
  plan.successor = ParaSuccessor{std::move(*encoded), std::move(*summary), std::move(kept)};
  return plan;
}

}  // namespace orvane::knowledge
