#include <gtest/gtest.h>
#include "sets/sets.h"
TEST(Placeholder, Links) { SUCCEED(); }
