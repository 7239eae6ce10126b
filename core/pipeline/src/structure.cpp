#include "orvane/pipeline/structure.hpp"

#include "orvane/pipeline/attendees.hpp"
#include "orvane/pipeline/extraction.hpp"

namespace orvane::pipeline {

StructureOutcome structure_items(StructureInput in) {
  StructureOutcome out;
  out.action_items = map_item_speakers(std::move(in.action_items), in.attributions);
  out.intents = map_item_speakers(std::move(in.intents), in.attributions);
  out.decisions = map_item_speakers(std::move(in.decisions), in.attributions);
  if (in.withhold) {
    Withheld withheld = in.withhold(std::move(out.action_items), std::move(out.intents));
    out.action_items = std::move(withheld.action_items);
    out.intents = std::move(withheld.intents);
    out.withheld = std::move(withheld.warning);
  }
  out.entities = build_entity_links({.title = in.title,
                                     .context = in.extraction_text,
                                     .attendees = in.attendees,
                                     .action_items = out.action_items,
                                     .decisions = out.decisions,
                                     .intents = out.intents,
                                     .topics = in.tags,
                                     .identity = &in.config.identity});
  for (const note::markdown::EntityRef& person : out.entities.people) out.people.push_back(person.label);
  return out;
}

}  // namespace orvane::pipeline
