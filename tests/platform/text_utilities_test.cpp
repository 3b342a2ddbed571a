#include <gtest/gtest.h>

#include "zxsrv.h"

TEST(TextUtilities, Placeholder) { EXPECT_EQ(wzstlen("abc"), 3); }
