#include "services/ascii.h"

#include <gtest/gtest.h>

namespace {

// What a terminal would obey shows as an escape; what it only prints stays as it is.
TEST(Visible, EscapesWhatATerminalWouldObey) {
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/games", "/srv/games"},
      {"/srv/\x1b[2Jgames", "/srv/\\033[2Jgames"},
      {"a\nb\rc\td", "a\\012b\\015c\\011d"},
      {std::string("nul\0end", 7), "nul\\000end"},
      {"del\x7f", "del\\177"},
      {"csi \xc2\x9b"
       "2J",
       "csi \\302\\2332J"},                              // U+009B, the one-character CSI
      {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},  // é and a no-break space print
      {"D:\\GAMES\\SECTOR9", "D:\\GAMES\\SECTOR9"},
      {"\xc2", "\xc2"},
  };
  for (const auto& [raw, shown] : cases) {
    EXPECT_EQ(krs::Visible(raw), shown) << raw;
  }
}

}  // namespace
