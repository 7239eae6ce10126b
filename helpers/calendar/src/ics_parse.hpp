// One calendar file's text parsed by libical in one pass, however long its lines.
#pragma once

#include <libical/ical.h>

#include <memory>
#include <string_view>

namespace orvane::calsnap {

struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// The text parsed; nothing for a text without a component.
Component parse_calendar(std::string_view text);

}  // namespace orvane::calsnap
