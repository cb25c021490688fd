#include <gtest/gtest.h>
#include "services/streams.h"
TEST(Streams, Placeholder) { SUCCEED(); }
