#include "orvane/agents_import/palette.hpp"

#include <gtest/gtest.h>

namespace palette_test {

TEST(Palette, LibraryLinks) { SUCCEED(); }

}  // namespace palette_test
