#include "orvane/graph/budget.hpp"
