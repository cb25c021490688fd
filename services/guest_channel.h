/* The private channel between the shell, krcmd and a guest: the DOS emulator that krcmd runs,
   whose picture the shell shows and whose keys and mouse the shell gives. Shared by the shell
   (services/guest.cpp), krcmd (krcmd/dosbox.cpp) and the library preloaded into the emulator
   (krcmd/dosbox_start.c), so it is plain C.

   The shell makes a socket pair for each command it runs and gives one end to krcmd alone, as
   the descriptor KRSHELL_CONTROL names; krcmd keeps it from every program it starts. For each
   guest krcmd makes a socket pair of its own: one end goes to the emulator alone (KRSHELL_GUEST
   names it there), the other to the shell in the BEGIN message. Nothing in the terminal stream
   is part of this: no output of any program can start, stop or steer a guest.

   Every message is one datagram of struct KrGuestMessage (SOCK_SEQPACKET); BEGIN and FRAMES
   carry a descriptor. On the guest's socket the emulator publishes its frames in shared memory
   (struct KrGuestFrame) and says so with FRAME; the shell sends input. */
#ifndef KRSHELL_GUEST_CHANNEL_H
#define KRSHELL_GUEST_CHANNEL_H

#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define KRGUEST_CONTROL_VARIABLE "KRSHELL_CONTROL"
#define KRGUEST_VARIABLE "KRSHELL_GUEST"
#define KRGUEST_RUNNER_VARIABLE "KRSHELL_RUNNER"
#define KRGUEST_MACHINE_VARIABLE "KRSHELL_MACHINE"

/* The messages' types. krcmd -> shell, on the control channel: BEGIN carries the shell's end
   of the guest's socket; `value` is the number of bytes krcmd took off its terminal that were
   typed for the guest: the shell gives the guest those keys again, first. END: the guest has
   ended; `flag` 1: its last screen is on the terminal now. krcmd writes nothing more to the
   terminal until the shell's ENDED, so that the shell can tell what came after that screen. */
#define KRGUEST_BEGIN 1
#define KRGUEST_END 3
/* shell -> krcmd: the answers. BEGUN's `flag` 1: the terminal shows the screen the last guest
   left and nothing since, so the next one may start on it. */
#define KRGUEST_BEGUN 2
#define KRGUEST_ENDED 9
/* emulator -> shell, on the guest's socket: FRAMES carries the shared frame memory; FRAME, a new
   frame is there (struct KrGuestFrame.pending was 0); READY, the program is about to start and
   input may go from now on. */
#define KRGUEST_FRAMES 4
#define KRGUEST_FRAME 5
#define KRGUEST_READY 6
/* shell -> emulator: KEY, a PC key (`scan` its code of set 1, `prefix` 0, 0xE0 or 0xE1, `flag`
   1 down); POINTER, the pointer at (x, y) of the frame with `buttons` down (1 left, 2 right, 4
   middle). */
#define KRGUEST_KEY 7
#define KRGUEST_POINTER 8
/* emulator -> shell: a Ctrl+C or Ctrl+Break the program has not taken within a second: it
   hangs the machine, and the shell ends the run. */
#define KRGUEST_STUCK 12

/* The session's DOS machine: one emulator that runs every DOS program of the shell's session,
   kept by a krcmd of its own (the keeper, started with KRSHELL_MACHINE naming its socket).
   krcmd -> shell: MACHINE asks for a connection to the keeper; the shell's answer MACHINE
   carries one, or nothing when there is no keeper. shell -> keeper: CLIENT carries the other
   end of such a connection. */
#define KRGUEST_MACHINE 10
#define KRGUEST_CLIENT 11
/* keeper <-> emulator, on the runner's socket (KRSHELL_RUNNER names the emulator's end): IDLE,
   the runner waits for its next program (the last one's outcome is written); GO, the next
   one's parameters are there, which the emulator answers with GO as it takes them. */
#define KRGUEST_IDLE 13
#define KRGUEST_GO 14

struct KrGuestMessage {
  uint8_t type;
  uint8_t flag;
  uint8_t scan;
  uint8_t prefix;
  uint8_t buttons;
  uint8_t unused[3];
  int16_t x, y;
  uint32_t value;
};

/* The frame memory: the header, then the pixels, row by row, `pitch` bytes apart. 8 bits a
   pixel index `palette` (8-bit red, green, blue); 32 bits a pixel are 0x00RRGGBB. The emulator
   sets `pending` to 1 after each change and sends FRAME when it was 0; the shell sets it to 0
   before it copies the frame, so a change while it copies brings another FRAME. `dirty` holds
   the rows changed since the shell last took them, the first in its high 16 bits and the one
   past the last in its low ones; the shell takes them with KRGUEST_CLEAN. */
#define KRGUEST_CLEAN 0xFFFF0000u
#define KRGUEST_FRAME_MAGIC 0x4B524731u /* "KRG1" */
#define KRGUEST_LARGEST_FRAME (1600u * 1200u * 4u)

struct KrGuestFrame {
  uint32_t magic;
  uint32_t pending;  /* accessed with __atomic builtins on both sides */
  uint32_t sequence; /* counts the frames published */
  uint32_t dirty;    /* accessed with __atomic builtins on both sides */
  uint16_t width, height, pitch;
  uint8_t bits; /* 8 or 32 */
  uint8_t unused;
  uint8_t palette[256][3];
  uint8_t pixels[KRGUEST_LARGEST_FRAME];
};

/* Sends one message, with the descriptor `carried` unless it is -1. What send(2) returns. */
static inline ssize_t KrGuestSend(int socket, const struct KrGuestMessage* message, int carried,
                                  int flags) {
  struct KrGuestMessage copy = *message;
  struct iovec part = {&copy, sizeof copy};
  union {
    char space[CMSG_SPACE(sizeof(int))];
    struct cmsghdr align;
  } control;
  struct msghdr header;
  memset(&header, 0, sizeof header);
  memset(&control, 0, sizeof control);
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  if (carried >= 0) {
    header.msg_control = control.space;
    header.msg_controllen = sizeof control.space;
    struct cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &carried, sizeof(int));
  }
  return sendmsg(socket, &header, flags | MSG_NOSIGNAL);
}

/* Receives one message, and into `carried` (-1 for none) the descriptor it carries, made
   close-on-exec; any further one is closed. What recvmsg(2) returns. */
static inline ssize_t KrGuestReceive(int socket, struct KrGuestMessage* message, int* carried,
                                     int flags) {
  struct iovec part = {message, sizeof *message};
  union {
    char space[CMSG_SPACE(sizeof(int) * 4)];
    struct cmsghdr align;
  } control;
  struct msghdr header;
  memset(&header, 0, sizeof header);
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control.space;
  header.msg_controllen = sizeof control.space;
  *carried = -1;
  const ssize_t n = recvmsg(socket, &header, flags | MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (*carried < 0) {
        *carried = fd;
      } else {
        close(fd);
      }
    }
  }
  return n;
}

#endif
