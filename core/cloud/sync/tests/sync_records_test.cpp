// Which meetings become cloud records and what each record holds.
#include <gtest/gtest.h>

#include "orvane/cloud_sync/sync_records.hpp"
