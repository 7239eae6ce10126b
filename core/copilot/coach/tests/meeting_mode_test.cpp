#include "orvane/copilot_coach/meeting_mode.hpp"

#include <gtest/gtest.h>
