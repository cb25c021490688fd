// The shell's side of a guest: what it takes from the guest's socket and frame memory, how it
// shows a frame of any mode at 4:3, and the input it gives, held until the guest is ready.
#include "services/guest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "services/guest_channel.h"

namespace {

// The emulator's end: a socket pair, the frame memory it shares, what it sends and receives.
class FakeEmulator {
 public:
  explicit FakeEmulator(bool sealed = true) {
    std::array<int, 2> ends{};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()), 0);
    shell_end_ = ends[0];
    own_ = ends[1];
    memory_ = ::memfd_create("test-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(::ftruncate(memory_, sizeof(KrGuestFrame)), 0);
    if (sealed) {
      EXPECT_EQ(::fcntl(memory_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    }
    void* mapped =
        ::mmap(nullptr, sizeof(KrGuestFrame), PROT_READ | PROT_WRITE, MAP_SHARED, memory_, 0);
    EXPECT_NE(mapped, MAP_FAILED);
    frame_ = static_cast<KrGuestFrame*>(mapped);
    frame_->magic = KRGUEST_FRAME_MAGIC;
    frame_->dirty = KRGUEST_CLEAN;
  }
  FakeEmulator(const FakeEmulator&) = delete;
  FakeEmulator& operator=(const FakeEmulator&) = delete;
  ~FakeEmulator() {
    ::munmap(frame_, sizeof(KrGuestFrame));
    ::close(memory_);
    if (own_ >= 0) ::close(own_);
  }
  int shell_end() const { return shell_end_; }
  KrGuestFrame& frame() { return *frame_; }

  void Send(std::uint8_t type, int carried = -1) {
    KrGuestMessage message{};
    message.type = type;
    ASSERT_EQ(KrGuestSend(own_, &message, carried, 0), static_cast<ssize_t>(sizeof message));
  }
  void ShareFrames() { Send(KRGUEST_FRAMES, memory_); }
  // An 8-bit frame of the size, each pixel `pixel(x, y)`.
  template <typename Pixel>
  void Draw(int width, int height, Pixel pixel) {
    frame_->width = static_cast<std::uint16_t>(width);
    frame_->height = static_cast<std::uint16_t>(height);
    frame_->pitch = static_cast<std::uint16_t>(width);
    frame_->bits = 8;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) frame_->pixels[y * width + x] = pixel(x, y);
    frame_->dirty = static_cast<std::uint32_t>(height);
    Send(KRGUEST_FRAME);
  }
  // The input the shell sent so far.
  std::vector<KrGuestMessage> Received() {
    std::vector<KrGuestMessage> got;
    KrGuestMessage m{};
    while (::recv(own_, &m, sizeof m, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof m))
      got.push_back(m);
    return got;
  }
  void Close() {
    ::close(own_);
    own_ = -1;
  }

 private:
  int shell_end_ = -1, own_ = -1, memory_ = -1;
  KrGuestFrame* frame_ = nullptr;
};

krs::PcKey Down(std::uint8_t scan) {
  return krs::PcKey{scan, 0, true};
}

TEST(Guest, ShowsEveryModeAt4To3) {
  struct Case {
    int width, height;
  };
  for (const Case c :
       {Case{640, 400}, Case{320, 200}, Case{640, 350}, Case{640, 480}, Case{720, 400}}) {
    FakeEmulator emulator;
    krs::Guest guest(emulator.shell_end(), {});
    emulator.ShareFrames();
    // Each pixel its row's number over 4, so that a framebuffer row shows which frame row it is.
    emulator.frame().palette[7][0] = 252;
    emulator.Draw(c.width, c.height,
                  [](int x, int y) { return static_cast<std::uint8_t>(x == 0 ? 7 : y / 4); });
    ASSERT_TRUE(guest.Read());
    ASSERT_TRUE(guest.Showing());
    ASSERT_TRUE(guest.Changed());
    krs::Pixels out{};
    krs::Palette palette{};
    guest.Compose(out, palette, true);
    EXPECT_FALSE(guest.Changed());
    EXPECT_EQ(palette[7], (krs::Rgb{63, 0, 0})) << c.width;
    for (int y = 0; y < krs::kHeight; ++y) {
      const int row = (2 * y + 1) * c.height / (2 * krs::kHeight);
      EXPECT_EQ(out[static_cast<std::size_t>(y * krs::kWidth + krs::kWidth - 1)], row / 4)
          << c.width << "x" << c.height << " row " << y;
      // The frame's first column, however narrow its pixels, takes the framebuffer's first.
      EXPECT_EQ(out[static_cast<std::size_t>(y * krs::kWidth)], 7);
    }
  }
}

TEST(Guest, ComposesOnlyTheRowsThatChanged) {
  FakeEmulator emulator;
  krs::Guest guest(emulator.shell_end(), {});
  emulator.ShareFrames();
  emulator.Draw(640, 400, [](int, int) { return std::uint8_t{1}; });
  ASSERT_TRUE(guest.Read());
  krs::Pixels out{};
  krs::Palette palette{};
  guest.Compose(out, palette, false);
  // Rows 100 to 109 of 400 change, and the whole frame's memory with them; only their rows
  // of the framebuffer are taken.
  std::memset(emulator.frame().pixels, 2, 640 * 400);
  emulator.frame().dirty = 100u << 16 | 110u;
  emulator.Send(KRGUEST_FRAME);
  ASSERT_TRUE(guest.Read());
  const krs::Rows rows = guest.Compose(out, palette, false);
  EXPECT_EQ(out[static_cast<std::size_t>(125 * krs::kWidth)], 2);
  EXPECT_EQ(out[static_cast<std::size_t>(131 * krs::kWidth)], 2);
  EXPECT_EQ(out[static_cast<std::size_t>(100 * krs::kWidth)], 1);
  EXPECT_EQ(out[static_cast<std::size_t>(140 * krs::kWidth)], 1);
  // The rows it tells of hold every row it wrote, and not many more: 10 of 400 frame rows
  // are 12 of 480, with one at each end that they may share with their neighbours.
  for (int y = 0; y < krs::kHeight; ++y) {
    if (out[static_cast<std::size_t>(y * krs::kWidth)] == 2) {
      EXPECT_LE(rows.top, y);
      EXPECT_GT(rows.bottom, y);
    }
  }
  EXPECT_LE(rows.bottom - rows.top, 14);
  EXPECT_EQ(guest.Compose(out, palette, true), krs::Rows{});
  EXPECT_EQ(out[static_cast<std::size_t>(400 * krs::kWidth)], 2);
}

// Frame memory the guest could still shrink would fault the shell: it is not taken.
TEST(Guest, TakesNoFrameMemoryThatCanShrink) {
  FakeEmulator emulator(false);
  krs::Guest guest(emulator.shell_end(), {});
  emulator.ShareFrames();
  emulator.Draw(640, 400, [](int, int) { return std::uint8_t{1}; });
  ASSERT_TRUE(guest.Read());
  EXPECT_FALSE(guest.Showing());
}

// Keys typed for the guest before it is ready to read wait, in order, behind the ones krcmd took
// off its terminal; only the pointer's last place waits. From READY on input goes at once.
TEST(Guest, HoldsInputUntilReadyAndKeepsItsOrder) {
  FakeEmulator emulator;
  krs::Guest guest(emulator.shell_end(), {Down(0x1E), Down(0x30)});
  emulator.ShareFrames();
  emulator.Draw(640, 400, [](int, int) { return std::uint8_t{0}; });
  ASSERT_TRUE(guest.Read());
  guest.Key(Down(0x2E));
  guest.Pointer(10, 10, 0);
  guest.Pointer(320, 240, 1);
  EXPECT_TRUE(emulator.Received().empty());
  emulator.Send(KRGUEST_READY);
  ASSERT_TRUE(guest.Read());
  guest.Key(Down(0x20));
  const auto got = emulator.Received();
  ASSERT_EQ(got.size(), 5U);
  EXPECT_EQ(got[0].scan, 0x1E);
  EXPECT_EQ(got[1].scan, 0x30);
  EXPECT_EQ(got[2].scan, 0x2E);
  EXPECT_EQ(got[3].type, KRGUEST_POINTER);
  // The framebuffer's centre is the frame's: 640 x 400 has it at (320, 200).
  EXPECT_EQ(got[3].x, 320);
  EXPECT_EQ(got[3].y, 200);
  EXPECT_EQ(got[3].buttons, 1);
  EXPECT_EQ(got[4].scan, 0x20);
}

// A guest that has gone takes nothing more, and the shell does not wait on it.
TEST(Guest, GoneWhenItsSocketCloses) {
  FakeEmulator emulator;
  krs::Guest guest(emulator.shell_end(), {});
  emulator.Send(KRGUEST_READY);
  emulator.Close();
  EXPECT_FALSE(guest.Read());
  EXPECT_TRUE(guest.gone());
  for (int i = 0; i < 100000; ++i) guest.Key(Down(0x1E));
}

}  // namespace
