/* Preloaded by krcmd into DOSBox 0.74 (SDL 1.2). It skips the start-up logo, some 0.6 s of every
   start: 0.74 draws it only when it can make its surface (640 x 400 in 32 bits, asked for right
   after it opens its plain 640 x 400 window at start), so that one request is refused, once.

   Under the shell (KRSHELL_GUEST names the emulator's end of the channel of
   services/guest_channel.h) DOSBox runs on SDL's dummy video driver with no window of its own,
   and this library is its screen, keyboard and mouse:
   - every frame DOSBox puts on its surface, with the palette, is copied into memory shared with
     the shell, which is told of it;
   - the keys and the pointer the shell sends come to DOSBox as SDL events, and the shell's end
     going is a quit;
   - the helper's READY.DAT, made in the machine's directory (KRSHELL_RUN_DIR) right before
     the program starts, tells the shell that keys may go;
   - a Ctrl+C or Ctrl+Break the program does not take from the keyboard within a second tells
     the shell the program hangs the machine.

   Where the keeper gave a runner's socket (KRSHELL_RUNNER), the helper's open of RUN.DAT is
   the machine's wait for its next program: the keeper is told (IDLE) and the open blocks, the
   emulator and its sound with it, until the keeper has written the file (GO). So an idle
   machine takes no CPU at all. The keeper going ends the machine.
   Every other call goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "services/guest_channel.h"

/* Of SDL 1.2 only what is used here, as its ABI fixes it. */
typedef struct {
  uint8_t r, g, b, unused;
} SdlColor;
typedef struct {
  int ncolors;
  SdlColor *colors;
} SdlPalette;
typedef struct {
  SdlPalette *palette;
  uint8_t bits, bytes;
  uint8_t rloss, gloss, bloss, aloss;
  uint8_t rshift, gshift, bshift, ashift;
  uint32_t rmask, gmask, bmask, amask;
} SdlFormat;
typedef struct {
  uint32_t flags;
  SdlFormat *format;
  int w, h;
  uint16_t pitch;
  void *pixels;
} SdlSurface;
typedef struct {
  int16_t x, y;
  uint16_t w, h;
} SdlRect;
typedef union {
  uint8_t type;
  struct {
    uint8_t type, which, state;
    struct {
      uint8_t scancode;
      int sym;
      int mod;
      uint16_t unicode;
    } keysym;
  } key;
  struct {
    uint8_t type, which, state;
    uint16_t x, y;
    int16_t xrel, yrel;
  } motion;
  struct {
    uint8_t type, which, button, state;
    uint16_t x, y;
  } button;
  uint8_t padding[24];
} SdlEvent;
enum {
  kSdlKeyDown = 2,
  kSdlKeyUp = 3,
  kSdlMouseMotion = 4,
  kSdlMouseButtonDown = 5,
  kSdlMouseButtonUp = 6,
  kSdlQuit = 12,
};

/* The function a name stands for: the next definition after this library's own. POSIX lets a
   data pointer hold a function's. */
#define NEXT(pointer, name)                               \
  do {                                                    \
    if ((pointer) == NULL) {                              \
      void *symbol = dlsym(RTLD_NEXT, name);              \
      memcpy(&(pointer), &symbol, sizeof(pointer));       \
    }                                                     \
  } while (0)

/* How long the emulator sleeps when it is ahead of the clock, at most. */
#define KRGUEST_IDLE_MS 5

static int logo_next = 0; /* the last call opened the window the logo is drawn in */
static int logo_refused = 0;

/* The guest: its socket (-1 outside the shell), the shared frame, the surface DOSBox draws. */
static int channel = -1;
static struct KrGuestFrame *frame = NULL;
static SdlSurface *screen = NULL;
static char ready_path[4096];

/* The runner's socket to the keeper (-1 for none), and the file whose open waits on it. */
static int runner = -1;
static char run_path[4096];
static int running = 0; /* a program runs: between GO and the next IDLE */

static void send_message(const struct KrGuestMessage *message, int carried) {
  (void)KrGuestSend(channel, message, carried, MSG_DONTWAIT);
}

static void send_type(uint8_t type) {
  struct KrGuestMessage message;
  memset(&message, 0, sizeof message);
  message.type = type;
  send_message(&message, -1);
}

/* Takes the channel the shell gave, keeps it from anything DOSBox might start, and shares the
   frame memory: sealed, so that the shell can map it without fearing it shrinks. */
static int take_socket(const char *variable) {
  const char *named = getenv(variable);
  if (named == NULL) return -1;
  char *end = NULL;
  const long fd = strtol(named, &end, 10);
  unsetenv(variable);
  if (end == named || *end != '\0' || fd < 3 || fcntl((int)fd, F_SETFD, FD_CLOEXEC) != 0) return -1;
  return (int)fd;
}

__attribute__((constructor)) static void start(void) {
  const char *run = getenv("KRSHELL_RUN_DIR");
  if (run != NULL && strlen(run) + sizeof "/READY.DAT" <= sizeof ready_path) {
    snprintf(ready_path, sizeof ready_path, "%s/READY.DAT", run);
    snprintf(run_path, sizeof run_path, "%s/RUN.DAT", run);
    runner = take_socket(KRGUEST_RUNNER_VARIABLE);
  }
  const int fd = take_socket(KRGUEST_VARIABLE);
  if (fd < 0) return;
  const int memory = memfd_create("krshell-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memory < 0) return;
  void *mapped = MAP_FAILED;
  if (ftruncate(memory, sizeof(struct KrGuestFrame)) == 0 &&
      fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
    mapped = mmap(NULL, sizeof(struct KrGuestFrame), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  if (mapped == MAP_FAILED) {
    close(memory);
    return;
  }
  channel = fd;
  frame = mapped;
  frame->magic = KRGUEST_FRAME_MAGIC;
  frame->dirty = KRGUEST_CLEAN;
  struct KrGuestMessage message;
  memset(&message, 0, sizeof message);
  message.type = KRGUEST_FRAMES;
  send_message(&message, memory);
  close(memory);
}

/* Rows top to bottom (one past the last) changed, merged into what the shell has not taken. */
static void mark_dirty(unsigned top, unsigned bottom) {
  uint32_t seen = __atomic_load_n(&frame->dirty, __ATOMIC_SEQ_CST);
  for (;;) {
    const unsigned t = seen >> 16 < top ? seen >> 16 : top;
    const unsigned b = (seen & 0xFFFF) > bottom ? (seen & 0xFFFF) : bottom;
    if (__atomic_compare_exchange_n(&frame->dirty, &seen, (uint32_t)(t << 16 | b), 0,
                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return;
  }
}

static void publish(void) {
  frame->sequence++;
  if (__atomic_exchange_n(&frame->pending, 1u, __ATOMIC_SEQ_CST) == 0) send_type(KRGUEST_FRAME);
}

/* The surface's pixels in the rectangle into the frame: 8 bits as they are, more as 0x00RRGGBB. */
static void copy_rect(int x, int y, int w, int h) {
  if (screen == NULL || screen->pixels == NULL) return;
  const SdlFormat *f = screen->format;
  const int bytes = f->bytes;
  const int out_bytes = bytes == 1 ? 1 : 4;
  if ((bytes != 1 && bytes != 2 && bytes != 4) ||
      (size_t)screen->w * (size_t)screen->h * (size_t)out_bytes > KRGUEST_LARGEST_FRAME)
    return;
  if (frame->width != screen->w || frame->height != screen->h || frame->bits != out_bytes * 8) {
    frame->width = (uint16_t)screen->w;
    frame->height = (uint16_t)screen->h;
    frame->pitch = (uint16_t)(screen->w * out_bytes);
    frame->bits = (uint8_t)(out_bytes * 8);
    x = 0, y = 0, w = screen->w, h = screen->h;
  }
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  if (w <= 0 || h <= 0 || x >= screen->w || y >= screen->h) return;
  if (x + w > screen->w) w = screen->w - x;
  if (y + h > screen->h) h = screen->h - y;
  mark_dirty((unsigned)y, (unsigned)(y + h));
  for (int row = y; row < y + h; ++row) {
    const uint8_t *from = (const uint8_t *)screen->pixels + (size_t)row * screen->pitch + (size_t)x * bytes;
    uint8_t *to = frame->pixels + (size_t)row * frame->pitch + (size_t)x * out_bytes;
    if (bytes == 1) {
      memcpy(to, from, (size_t)w);
      continue;
    }
    for (int i = 0; i < w; ++i) {
      uint32_t p = 0;
      if (bytes == 2) {
        uint16_t v;
        memcpy(&v, from + 2 * i, 2);
        p = v;
      } else {
        memcpy(&p, from + 4 * i, 4);
      }
      const uint32_t r = ((p & f->rmask) >> f->rshift) << f->rloss;
      const uint32_t g = ((p & f->gmask) >> f->gshift) << f->gloss;
      const uint32_t b = ((p & f->bmask) >> f->bshift) << f->bloss;
      const uint32_t rgb = (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
      memcpy(to + 4 * i, &rgb, 4);
    }
  }
}

static void copy_palette(void) {
  if (screen == NULL || screen->format->palette == NULL) return;
  const SdlPalette *p = screen->format->palette;
  for (int i = 0; i < p->ncolors && i < 256; ++i) {
    frame->palette[i][0] = p->colors[i].r;
    frame->palette[i][1] = p->colors[i].g;
    frame->palette[i][2] = p->colors[i].b;
  }
}

void *SDL_SetVideoMode(int w, int h, int depth, uint32_t mode) {
  static void *(*real)(int, int, int, uint32_t) = NULL;
  NEXT(real, "SDL_SetVideoMode");
  const int starting = w == 640 && h == 400 && depth == 0 && mode == 0;
  logo_next = !logo_refused && starting;
  void *surface = real(w, h, depth, mode);
  if (frame != NULL) {
    screen = surface;
    copy_palette();
  }
  return surface;
}

void *SDL_CreateRGBSurface(uint32_t mode, int w, int h, int depth, uint32_t red, uint32_t green,
                           uint32_t blue, uint32_t alpha) {
  static void *(*real)(uint32_t, int, int, int, uint32_t, uint32_t, uint32_t, uint32_t) = NULL;
  NEXT(real, "SDL_CreateRGBSurface");
  const int logo = logo_next && mode == 0 && w == 640 && h == 400 && depth == 32 && alpha == 0 &&
                   red != 0 && green != 0 && blue != 0;
  logo_next = 0;
  if (logo) {
    logo_refused = 1;
    return NULL;
  }
  return real(mode, w, h, depth, red, green, blue, alpha);
}

int SDL_SetPalette(SdlSurface *surface, int flags, SdlColor *colors, int first, int count) {
  static int (*real)(SdlSurface *, int, SdlColor *, int, int) = NULL;
  NEXT(real, "SDL_SetPalette");
  const int done = real(surface, flags, colors, first, count);
  if (frame != NULL && surface == screen) {
    copy_palette();
    mark_dirty(0, (unsigned)surface->h);
    publish();
  }
  return done;
}

int SDL_SetColors(SdlSurface *surface, SdlColor *colors, int first, int count) {
  static int (*real)(SdlSurface *, SdlColor *, int, int) = NULL;
  NEXT(real, "SDL_SetColors");
  const int done = real(surface, colors, first, count);
  if (frame != NULL && surface == screen) {
    copy_palette();
    mark_dirty(0, (unsigned)surface->h);
    publish();
  }
  return done;
}

void SDL_UpdateRects(SdlSurface *surface, int count, SdlRect *rects) {
  static void (*real)(SdlSurface *, int, SdlRect *) = NULL;
  NEXT(real, "SDL_UpdateRects");
  real(surface, count, rects);
  if (frame == NULL || surface != screen) return;
  for (int i = 0; i < count; ++i) copy_rect(rects[i].x, rects[i].y, rects[i].w, rects[i].h);
  publish();
}

void SDL_UpdateRect(SdlSurface *surface, int32_t x, int32_t y, uint32_t w, uint32_t h) {
  static void (*real)(SdlSurface *, int32_t, int32_t, uint32_t, uint32_t) = NULL;
  NEXT(real, "SDL_UpdateRect");
  real(surface, x, y, w, h);
  if (frame == NULL || surface != screen) return;
  if (w == 0 && h == 0) {
    copy_rect(0, 0, surface->w, surface->h);
  } else {
    copy_rect(x, y, (int)w, (int)h);
  }
  publish();
}

int SDL_Flip(SdlSurface *surface) {
  static int (*real)(SdlSurface *) = NULL;
  NEXT(real, "SDL_Flip");
  const int done = real(surface);
  if (frame != NULL && surface == screen) {
    copy_rect(0, 0, surface->w, surface->h);
    publish();
  }
  return done;
}

/* SDL 1.2's key symbols of the PC keys, by scan code of set 1: plain, then E0-prefixed. */
static const uint16_t plain_keys[0x59] = {
    [0x01] = 27,  [0x02] = '1', [0x03] = '2', [0x04] = '3', [0x05] = '4', [0x06] = '5',
    [0x07] = '6', [0x08] = '7', [0x09] = '8', [0x0A] = '9', [0x0B] = '0', [0x0C] = '-',
    [0x0D] = '=', [0x0E] = 8,   [0x0F] = 9,   [0x10] = 'q', [0x11] = 'w', [0x12] = 'e',
    [0x13] = 'r', [0x14] = 't', [0x15] = 'y', [0x16] = 'u', [0x17] = 'i', [0x18] = 'o',
    [0x19] = 'p', [0x1A] = '[', [0x1B] = ']', [0x1C] = 13,  [0x1D] = 306, [0x1E] = 'a',
    [0x1F] = 's', [0x20] = 'd', [0x21] = 'f', [0x22] = 'g', [0x23] = 'h', [0x24] = 'j',
    [0x25] = 'k', [0x26] = 'l', [0x27] = ';', [0x28] = '\'', [0x29] = '`', [0x2A] = 304,
    [0x2B] = '\\', [0x2C] = 'z', [0x2D] = 'x', [0x2E] = 'c', [0x2F] = 'v', [0x30] = 'b',
    [0x31] = 'n', [0x32] = 'm', [0x33] = ',', [0x34] = '.', [0x35] = '/', [0x36] = 303,
    [0x37] = 268, [0x38] = 308, [0x39] = ' ', [0x3A] = 301, [0x3B] = 282, [0x3C] = 283,
    [0x3D] = 284, [0x3E] = 285, [0x3F] = 286, [0x40] = 287, [0x41] = 288, [0x42] = 289,
    [0x43] = 290, [0x44] = 291, [0x45] = 300, [0x46] = 302, [0x47] = 263, [0x48] = 264,
    [0x49] = 265, [0x4A] = 269, [0x4B] = 260, [0x4C] = 261, [0x4D] = 262, [0x4E] = 270,
    [0x4F] = 257, [0x50] = 258, [0x51] = 259, [0x52] = 256, [0x53] = 266, [0x56] = '<',
    [0x57] = 292, [0x58] = 293,
};
static const uint16_t extended_keys[0x5E] = {
    [0x1C] = 271, [0x1D] = 305, [0x35] = 267, [0x37] = 316, [0x38] = 307, [0x47] = 278,
    [0x48] = 273, [0x49] = 280, [0x4B] = 276, [0x4D] = 275, [0x4F] = 279, [0x50] = 274,
    [0x51] = 281, [0x52] = 277, [0x53] = 127, [0x5B] = 311, [0x5C] = 312, [0x5D] = 319,
};

static int key_symbol(uint8_t scan, uint8_t prefix) {
  if (prefix == 0xE1) return scan == 0x45 ? 19 : 0; /* Pause */
  if (prefix == 0xE0) return scan < sizeof extended_keys / sizeof *extended_keys ? extended_keys[scan] : 0;
  return scan < sizeof plain_keys / sizeof *plain_keys ? plain_keys[scan] : 0;
}

/* SDL 1.2's modifier bits of the modifier keys. */
static int modifier_of(int symbol) {
  switch (symbol) {
    case 304: return 0x0001;
    case 303: return 0x0002;
    case 306: return 0x0040;
    case 305: return 0x0080;
    case 308: return 0x0100;
    case 307: return 0x0200;
    default: return 0;
  }
}

/* The emulated PC's memory, the first block of whole megabytes DOSBox allocates (its memory of
   `memsize` MB), for the BIOS's video mode at 0449h. */
static unsigned char *pc_memory = NULL;
void *_Znam(size_t size) {
  static void *(*real)(size_t) = NULL;
  NEXT(real, "_Znam");
  void *block = real(size);
  if (pc_memory == NULL && size >= (1u << 20) && size <= (64u << 20) && size % (1u << 20) == 0)
    pc_memory = block;
  return block;
}

/* DOSBox 0.74 puts the mouse of a text mode at the place's share of 720 pixels (the VGA's text
   width), where the driver's text coordinates run to 640: the place is given in eighths of a
   ninth less. */
static int pointer_across(int x) {
  const unsigned char mode = pc_memory != NULL ? (unsigned char)(pc_memory[0x449] & 0x7F) : 0xFF;
  return mode <= 3 || mode == 7 ? (x * 16 + 9) / 18 : x;
}

/* The shell's input as SDL events, waiting to be taken. */
#define QUEUED 256
static SdlEvent queued[QUEUED];
static unsigned queue_head = 0, queue_tail = 0;
static int modifiers = 0;
static int pointer_x = 0, pointer_y = 0, pointer_buttons = 0;
static int quit_sent = 0;

static void queue(const SdlEvent *event) {
  if (queue_tail - queue_head < QUEUED) queued[queue_tail++ % QUEUED] = *event;
}

/* A break the program is to take: when it was typed (0 for none) and where the BIOS's keyboard
   buffer was read up to then. */
static long long break_at = 0;
static uint16_t break_head = 0;
static int stuck_sent = 0;

static long long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static uint16_t keyboard_head(void) {
  uint16_t head;
  memcpy(&head, pc_memory + 0x41A, sizeof head);
  return head;
}

/* A program takes a break from the keyboard (DOS does, checking for it): one that has not read
   the keyboard a second after does not answer. */
static void watch_break(const struct KrGuestMessage *m) {
  const int ctrl = (modifiers & 0x00C0) != 0;
  const int is_break = (m->scan == 0x2E && m->prefix == 0) || (m->scan == 0x45 && m->prefix == 0xE1) ||
                       (m->scan == 0x46 && m->prefix == 0xE0);
  if (pc_memory == NULL || !running || !m->flag || !ctrl || !is_break || break_at != 0) return;
  break_at = now_ms();
  break_head = keyboard_head();
}

static void check_break(void) {
  if (break_at == 0) return;
  if (!running || keyboard_head() != break_head) {
    break_at = 0;
  } else if (now_ms() - break_at >= 1000 && !stuck_sent) {
    send_type(KRGUEST_STUCK);
    stuck_sent = 1;
    break_at = 0;
  }
}

/* The keys down in the emulator, by prefix (none, E0) and scan code: those the last run left
   down are let go before the next, or DOSBox would repeat them into the next program. */
static uint8_t keys_down[2][128];

static void translate(const struct KrGuestMessage *m);

static void release_keys(void) {
  for (int extended = 0; extended < 2; ++extended) {
    for (int scan = 0; scan < 128; ++scan) {
      if (!keys_down[extended][scan]) continue;
      struct KrGuestMessage up;
      memset(&up, 0, sizeof up);
      up.type = KRGUEST_KEY;
      up.scan = (uint8_t)scan;
      up.prefix = extended ? 0xE0 : 0;
      translate(&up);
    }
  }
}

static void translate(const struct KrGuestMessage *m) {
  SdlEvent e;
  memset(&e, 0, sizeof e);
  if (m->type == KRGUEST_KEY) {
    const int symbol = key_symbol(m->scan, m->prefix);
    if (symbol == 0) return;
    const int bit = modifier_of(symbol);
    modifiers = m->flag ? (modifiers | bit) : (modifiers & ~bit);
    if (m->prefix != 0xE1 && m->scan < 128) keys_down[m->prefix == 0xE0][m->scan] = m->flag;
    watch_break(m);
    e.key.type = m->flag ? kSdlKeyDown : kSdlKeyUp;
    e.key.state = m->flag ? 1 : 0;
    e.key.keysym.scancode = m->scan;
    e.key.keysym.sym = symbol;
    e.key.keysym.mod = modifiers;
    queue(&e);
  } else if (m->type == KRGUEST_POINTER) {
    const int x = pointer_across(m->x);
    if (x != pointer_x || m->y != pointer_y) {
      e.motion.type = kSdlMouseMotion;
      e.motion.state = (uint8_t)pointer_buttons;
      e.motion.x = (uint16_t)x;
      e.motion.y = (uint16_t)m->y;
      e.motion.xrel = (int16_t)(x - pointer_x);
      e.motion.yrel = (int16_t)(m->y - pointer_y);
      pointer_x = x;
      pointer_y = m->y;
      queue(&e);
    }
    /* The shell's buttons 1, 2, 4 are left, right, middle; SDL's numbers 1, 3, 2. */
    static const uint8_t numbers[3] = {1, 3, 2};
    for (int b = 0; b < 3; ++b) {
      const int bit = 1 << b;
      if ((m->buttons & bit) == (pointer_buttons & bit)) continue;
      memset(&e, 0, sizeof e);
      e.button.type = (m->buttons & bit) ? kSdlMouseButtonDown : kSdlMouseButtonUp;
      e.button.button = numbers[b];
      e.button.state = (m->buttons & bit) ? 1 : 0;
      e.button.x = (uint16_t)pointer_x;
      e.button.y = (uint16_t)pointer_y;
      queue(&e);
    }
    pointer_buttons = m->buttons & 7;
  }
}

/* What the shell sent since; its end closed is a quit, which ends DOSBox. */
static void take_input(void) {
  for (;;) {
    struct KrGuestMessage message;
    const ssize_t n = recv(channel, &message, sizeof message, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      if (!quit_sent) {
        SdlEvent e;
        memset(&e, 0, sizeof e);
        e.type = kSdlQuit;
        queue(&e);
        quit_sent = 1;
      }
      return;
    }
    if (n == (ssize_t)sizeof message) translate(&message);
  }
}

/* DOSBox asks for events at every tick, and after a sleep it catches up the ticks it slept
   through within the same millisecond: the channel is read once a millisecond at most, and at
   once when a sleep was woken by the shell. */
static int input_waiting = 0;
static long long input_taken_ms = -1;

int SDL_PollEvent(SdlEvent *event) {
  static int (*real)(SdlEvent *) = NULL;
  NEXT(real, "SDL_PollEvent");
  if (frame == NULL) return real(event);
  const long long now = now_ms();
  if (!quit_sent && (input_waiting || now != input_taken_ms)) {
    take_input();
    input_waiting = 0;
    input_taken_ms = now;
  }
  check_break();
  if (queue_head != queue_tail) {
    if (event != NULL) *event = queued[queue_head++ % QUEUED];
    return 1;
  }
  return real(event);
}

/* The runner waits for its next program: the emulator and its sound stand still until the
   keeper says GO. False when the keeper or the shell has gone. */
static int wait_for_program(void) {
  static void (*lock)(void) = NULL, (*unlock)(void) = NULL;
  NEXT(lock, "SDL_LockAudio");
  NEXT(unlock, "SDL_UnlockAudio");
  struct KrGuestMessage message;
  memset(&message, 0, sizeof message);
  message.type = KRGUEST_IDLE;
  running = 0;
  /* What the emulator said is in its log before the keeper reads it. */
  fflush(NULL);
  if (KrGuestSend(runner, &message, -1, 0) != (ssize_t)sizeof message) return 0;
  /* The sound thread stops at the mixer's lock rather than mixing silence meanwhile. */
  if (lock != NULL) lock();
  int go = 0;
  for (;;) {
    struct pollfd fds[2] = {{runner, POLLIN, 0}, {channel, 0, 0}};
    if (poll(fds, channel >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (channel >= 0 && fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    const ssize_t n = recv(runner, &message, sizeof message, 0);
    if (n <= 0) break;
    if (n == (ssize_t)sizeof message && message.type == KRGUEST_GO) {
      /* Answered, so that the keeper knows the program is the machine's from now on. */
      go = KrGuestSend(runner, &message, -1, 0) == (ssize_t)sizeof message;
      break;
    }
  }
  if (unlock != NULL) unlock();
  if (go && frame != NULL) release_keys();
  running = go;
  stuck_sent = 0;
  break_at = 0;
  return go;
}

/* The helper's open of RUN.DAT waits for the next program; its READY.DAT is made right before
   the program starts. */
FILE *fopen64(const char *path, const char *mode) {
  static FILE *(*real)(const char *, const char *) = NULL;
  NEXT(real, "fopen64");
  if (runner >= 0 && mode[0] == 'r' && strcmp(path, run_path) == 0 && !wait_for_program()) {
    errno = ENOENT;
    return NULL;
  }
  FILE *file = real(path, mode);
  if (frame != NULL && ready_path[0] != '\0' && mode[0] == 'w' && strcmp(path, ready_path) == 0)
    send_type(KRGUEST_READY);
  return file;
}

/* DOSBox sleeps a millisecond at a time whenever it is ahead of the clock, most of all while
   the program halts waiting for a key; a thousand wake-ups a second are most of what an idle
   emulator costs. It catches up the ticks it slept through on waking, so a longer sleep loses
   it no time; a message from the shell ends the sleep at once. */
void SDL_Delay(uint32_t ms) {
  static void (*real)(uint32_t) = NULL;
  NEXT(real, "SDL_Delay");
  if (frame == NULL || quit_sent || ms != 1) {
    real(ms);
    return;
  }
  struct pollfd fd = {channel, POLLIN, 0};
  if (poll(&fd, 1, KRGUEST_IDLE_MS) > 0) input_waiting = 1;
}
