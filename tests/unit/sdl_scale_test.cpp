// The picture's scaling along one axis, as the SDL window draws it and maps the pointer back.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "services/sdl/presenter.h"

namespace {

// Window sizes of 1x to 4x, and full screen on common screens: 1366 x 768 (1.6), 1920 x 1080
// (2.25), 1280 x 800 (1066 x 799), 2560 x 1440 (3).
TEST(SdlScale, IsSharpAndEveryPixelSelectsWhatItShowsMost) {
  const std::pair<int, int> axes[] = {{640, 640},  {640, 1280}, {640, 2560}, {480, 1440},
                                      {640, 1024}, {480, 768},  {640, 1440}, {480, 1080},
                                      {640, 1066}, {480, 799}};
  for (const auto& [source, image] : axes) {
    SCOPED_TRACE(std::to_string(source) + " to " + std::to_string(image));
    const auto taps = krs::ScaleTaps(source, image);
    ASSERT_EQ(taps.size(), static_cast<std::size_t>(image));
    std::map<int, int> blends_at_edge, shown;
    int last = 0;
    for (int i = 0; i < image; ++i) {
      const krs::Tap& tap = taps[static_cast<std::size_t>(i)];
      ASSERT_GE(tap.a, last);
      last = tap.a;
      if (image % source == 0) {  // whole pixels
        ASSERT_EQ(tap.weight, 0u);
        ASSERT_EQ(tap.a, i * source / image);
      }
      if (tap.weight == 0) {
        ASSERT_EQ(tap.b, tap.a);
      } else {
        ASSERT_EQ(tap.b, tap.a + 1);  // only neighbours blend
        ASSERT_LT(tap.weight, 256u);
        ++blends_at_edge[tap.b];
      }
      const int most = tap.weight > 128 ? tap.b : tap.a;
      if (tap.weight != 128) {  // an even blend's centre lies on the edge itself
        ASSERT_EQ(krs::SourcePixel(i, source, image), most) << i;
      }
      ++shown[most];
    }
    for (const auto& [edge, blends] : blends_at_edge) EXPECT_EQ(blends, 1) << "edge " << edge;
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(source));  // none lost
  }
}

}  // namespace
