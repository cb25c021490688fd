#include "services/guest.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "services/guest_channel.h"

namespace krs {
namespace {

// Keys typed ahead of a guest that is not ready yet, at most; more are dropped, as a PC's
// keyboard buffer drops them.
constexpr std::size_t kHeldLimit = 64;

// A colour of a 32-bit frame as the nearest of 256: 3 bits of red, 3 of green, 2 of blue.
constexpr std::uint8_t Reduced(std::uint32_t rgb) {
  return static_cast<std::uint8_t>(((rgb >> 16) & 0xE0) | ((rgb >> 11) & 0x1C) | ((rgb >> 6) & 3));
}

Palette ReducedPalette() {
  Palette p{};
  for (unsigned i = 0; i < 256; ++i) {
    p[i] = Rgb{static_cast<std::uint8_t>((i >> 5) * 63 / 7),
               static_cast<std::uint8_t>(((i >> 2) & 7) * 63 / 7),
               static_cast<std::uint8_t>((i & 3) * 63 / 3)};
  }
  return p;
}

}  // namespace

Guest::Guest(int socket, const std::vector<PcKey>& typed) : socket_(socket) {
  for (const PcKey& key : typed) SendKey(key);
}

void Guest::Restart(const std::vector<PcKey>& typed) {
  ready_ = false;
  restarted_ = true;
  // What it drew while hidden is the last run's; its next change is told again, whether or
  // not the last frame was taken before the guest was hidden.
  (void)Read();
  if (frame_ != nullptr) __atomic_store_n(&frame_->pending, 0U, __ATOMIC_SEQ_CST);
  break_typed_ = false;
  stuck_ = false;
  ctrl_ = false;
  held_.clear();
  has_frame_ = false;
  fresh_ = false;
  last_x_ = last_y_ = -1;
  last_buttons_ = 0;
  for (const PcKey& key : typed) SendKey(key);
}

bool Guest::Same(int socket) const {
  struct stat ours {
  }, theirs{};
  return ::fstat(socket_.get(), &ours) == 0 && ::fstat(socket, &theirs) == 0 &&
         ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
}

Guest::~Guest() {
  if (frame_ != nullptr) ::munmap(frame_, sizeof(KrGuestFrame));
}

bool Guest::Read() {
  while (!gone_) {
    KrGuestMessage message{};
    int carried_fd = -1;
    const ssize_t n = KrGuestReceive(socket_.get(), &message, &carried_fd, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    if (n <= 0) {
      gone_ = true;
      break;
    }
    const Fd carried(carried_fd);
    if (static_cast<std::size_t>(n) != sizeof message) continue;
    switch (message.type) {
      case KRGUEST_FRAMES:
        if (frame_ == nullptr && carried.get() >= 0) MapFrames(carried.get());
        break;
      case KRGUEST_FRAME:
        // Shown again for another run, the frame memory holds the last run's picture until
        // the emulator has drawn this run's, which it has once the program is ready.
        if (restarted_ && !ready_) {
          if (frame_ != nullptr) __atomic_store_n(&frame_->pending, 0U, __ATOMIC_SEQ_CST);
          break;
        }
        fresh_ = frame_ != nullptr;
        has_frame_ = has_frame_ || fresh_;
        break;
      case KRGUEST_STUCK:
        stuck_ = ready_;
        break;
      case KRGUEST_READY:
        ready_ = true;
        while (!held_.empty()) {
          Send(held_.front());
          held_.pop_front();
        }
        break;
      default:
        break;
    }
  }
  return !gone_;
}

// Only memory the guest can no longer shrink is mapped: a shrunk mapping would fault here.
void Guest::MapFrames(int fd) {
  struct stat st {};
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || ::fstat(fd, &st) != 0 ||
      st.st_size < static_cast<off_t>(sizeof(KrGuestFrame)))
    return;
  void* memory = ::mmap(nullptr, sizeof(KrGuestFrame), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return;
  frame_ = static_cast<KrGuestFrame*>(memory);
  if (frame_->magic != KRGUEST_FRAME_MAGIC) {
    ::munmap(memory, sizeof(KrGuestFrame));
    frame_ = nullptr;
  }
}

bool Guest::Changed() const {
  return fresh_;
}

Rows Guest::Compose(Pixels& out, Palette& palette, bool whole) {
  fresh_ = false;
  if (frame_ == nullptr) return Rows{0, 0};
  // From here on a change brings another FRAME; the header is read once, as the guest may
  // change it meanwhile.
  __atomic_store_n(&frame_->pending, 0U, __ATOMIC_SEQ_CST);
  const int width = frame_->width, height = frame_->height, pitch = frame_->pitch;
  const int bits = frame_->bits;
  const int bytes = bits / 8;
  const bool fits =
      width > 0 && height > 0 && (bits == 8 || bits == 32) && pitch >= width * bytes &&
      static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height) <= KRGUEST_LARGEST_FRAME;
  if (!fits) {
    out.fill(0);
    composed_width_ = 0;
    return Rows{};
  }
  const std::uint32_t dirty = __atomic_exchange_n(&frame_->dirty, KRGUEST_CLEAN, __ATOMIC_SEQ_CST);
  whole = whole || width != composed_width_ || height != composed_height_ || bits != composed_bits_;
  composed_width_ = width;
  composed_height_ = height;
  composed_bits_ = bits;
  // The framebuffer rows whose centres fall on the frame's changed rows.
  const int top = whole ? 0 : static_cast<int>(dirty >> 16);
  const int bottom = whole ? height : std::min(static_cast<int>(dirty & 0xFFFF), height);
  const int first = std::max(0, (2 * top * kHeight - height) / (2 * height));
  const int last = std::min(kHeight, (2 * bottom * kHeight + height) / (2 * height) + 1);
  if (bits == 8) {
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint8_t* c = frame_->palette[i];
      palette[i] = Rgb{static_cast<std::uint8_t>(c[0] >> 2), static_cast<std::uint8_t>(c[1] >> 2),
                       static_cast<std::uint8_t>(c[2] >> 2)};
    }
  } else {
    static const Palette reduced = ReducedPalette();
    palette = reduced;
  }
  // Every mode fills the 4:3 picture, each pixel of the frame taking the framebuffer pixels
  // whose centres fall on it.
  std::array<int, kWidth> column{};
  for (int x = 0; x < kWidth; ++x)
    column[static_cast<std::size_t>(x)] = (2 * x + 1) * width / (2 * kWidth);
  for (int y = first; y < last; ++y) {
    const std::uint8_t* row =
        frame_->pixels + static_cast<std::size_t>((2 * y + 1) * height / (2 * kHeight)) *
                             static_cast<std::size_t>(pitch);
    std::uint8_t* to = &out[static_cast<std::size_t>(y * kWidth)];
    if (bits == 8) {
      for (int x = 0; x < kWidth; ++x) to[x] = row[column[static_cast<std::size_t>(x)]];
    } else {
      for (int x = 0; x < kWidth; ++x) {
        std::uint32_t rgb = 0;
        std::memcpy(&rgb, row + 4 * column[static_cast<std::size_t>(x)], 4);
        to[x] = Reduced(rgb);
      }
    }
  }
  return Rows{first, last};
}

void Guest::Send(const KrGuestMessage& message) {
  if (!ready_) {
    // Only the pointer's last place matters.
    if (message.type == KRGUEST_POINTER && !held_.empty() && held_.back().type == KRGUEST_POINTER) {
      held_.back() = message;
    } else if (held_.size() < kHeldLimit) {
      held_.push_back(message);
    }
    return;
  }
  // A guest that does not read loses what it does not take: the shell never waits on it.
  (void)::send(socket_.get(), &message, sizeof message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void Guest::Key(const PcKey& key) {
  constexpr std::uint8_t kCtrl = 0x1D, kC = 0x2E, kPause = 0x45;
  if (key.scan == kCtrl && key.prefix != 0xE1) ctrl_ = key.down;
  if (!ready_ && key.down && ctrl_ &&
      ((key.scan == kC && key.prefix == 0) || (key.prefix == 0xE1 && key.scan == kPause)))
    break_typed_ = true;
  SendKey(key);
}

void Guest::SendKey(const PcKey& key) {
  KrGuestMessage message{};
  message.type = KRGUEST_KEY;
  message.scan = key.scan;
  message.prefix = key.prefix;
  message.flag = key.down ? 1 : 0;
  Send(message);
}

void Guest::Pointer(int x, int y, ButtonSet buttons) {
  if (frame_ == nullptr || gone_) return;
  const int width = frame_->width, height = frame_->height;
  if (width <= 0 || height <= 0) return;
  // The frame's pixel under the framebuffer's.
  const int gx = std::clamp((2 * x + 1) * width / (2 * kWidth), 0, width - 1);
  const int gy = std::clamp((2 * y + 1) * height / (2 * kHeight), 0, height - 1);
  if (gx == last_x_ && gy == last_y_ && buttons == last_buttons_) return;
  last_x_ = gx;
  last_y_ = gy;
  last_buttons_ = buttons;
  KrGuestMessage message{};
  message.type = KRGUEST_POINTER;
  message.x = static_cast<std::int16_t>(gx);
  message.y = static_cast<std::int16_t>(gy);
  // LeftButton, RightButton, MiddleButton are bits 0, 1, 2 of both.
  message.buttons = buttons;
  Send(message);
}

}  // namespace krs
