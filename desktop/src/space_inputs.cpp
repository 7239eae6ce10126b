// The space change on the record kit.
#include "orvane/desktop/space_inputs.hpp"

namespace orvane::json {

const Record<calendar::meeting_spaces::SpaceUpdate>& RecordOf<calendar::meeting_spaces::SpaceUpdate>::get() {
  using U = calendar::meeting_spaces::SpaceUpdate;
  static const Record<U> r{"SpaceUpdate",
                           {optional("name", &U::name), optional("description", &U::description),
                            optional("color", &U::color), optional("keywords", &U::keywords),
                            optional("people", &U::people)}};
  return r;
}

}  // namespace orvane::json
