// A guest of the text mode: a program (the DOS emulator krcmd runs) whose picture the display
// shows in place of the text screen, and which gets the shell's keys and pointer, over the
// private channel of services/guest_channel.h. The command service makes one for each BEGIN
// krcmd sends; it touches nothing but its own socket and frame memory.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "services/fd.h"
#include "services/input.h"
#include "services/screen.h"

struct KrGuestFrame;
struct KrGuestMessage;

namespace krs {

// A picture the display shows in place of the text screen while it is set.
class GuestPicture {
 public:
  virtual ~GuestPicture() = default;
  // Whether a frame has come since the last Compose.
  virtual bool Changed() const = 0;
  // The guest's frame at the framebuffer's size, 4:3 as a PC monitor shows every mode: the
  // rows that changed since the last Compose, or with `whole` every row. Returns the rows of
  // `out` it wrote.
  virtual Rows Compose(Pixels& out, Palette& palette, bool whole) = 0;
};

class Guest : public GuestPicture, public GuestInput {
 public:
  // `socket`: the shell's end of the guest's socket. `typed`: keys to give it first, the ones
  // typed for it before it began.
  Guest(int socket, const std::vector<PcKey>& typed);
  Guest(const Guest&) = delete;
  Guest& operator=(const Guest&) = delete;
  ~Guest() override;

  int fd() const { return socket_.get(); }
  // Takes what the guest sent; false once it has gone.
  bool Read();
  bool gone() const { return gone_; }
  // A frame has come: the display shows the guest.
  bool Showing() const { return has_frame_; }

  bool Changed() const override;
  Rows Compose(Pixels& out, Palette& palette, bool whole) override;

  // The guest is shown again for another run of the same emulator: nothing is shown until
  // its next frame, and input is held until it is ready again, the `typed` keys first.
  void Restart(const std::vector<PcKey>& typed);
  // Whether `socket` is the same socket as this guest's (another descriptor of it).
  bool Same(int socket) const;

  // Ctrl+C or Ctrl+Break typed before the guest was ready: its start is to be broken off,
  // as it may never come (an emulator stuck in its settings). Or one that the program did
  // not take: it hangs the machine.
  bool break_typed() const { return break_typed_ || stuck_; }

  // Input reaches the guest from the moment it is ready to read; until then it is held.
  void Key(const PcKey& key) override;
  void Pointer(int x, int y, ButtonSet buttons) override;

 private:
  void Send(const KrGuestMessage& message);
  void SendKey(const PcKey& key);
  void MapFrames(int fd);

  Fd socket_;
  bool gone_ = false;
  bool ready_ = false;
  bool restarted_ = false;  // shown again, for another run
  bool break_typed_ = false;
  bool stuck_ = false;
  bool ctrl_ = false;
  std::deque<KrGuestMessage> held_;
  KrGuestFrame* frame_ = nullptr;
  bool has_frame_ = false;
  bool fresh_ = false;  // a frame came since the last Compose
  int composed_width_ = 0, composed_height_ = 0, composed_bits_ = 0;
  int last_x_ = -1, last_y_ = -1;
  ButtonSet last_buttons_ = 0;
};

}  // namespace krs
