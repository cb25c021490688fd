/* Preloaded by krcmd into DOSBox 0.74 (SDL 1.2) when it runs inside the shell's window. It
   changes four things of the emulator's windows, and nothing else:
   - the start-up logo, some 0.6 s of every start, is skipped: 0.74 draws it only when it can
     make its surface (640 x 400 in 32 bits, asked for right after it opens its plain 640 x 400
     window at start), so that one request is refused, once;
   - the OpenGL window the program is drawn in takes the size KRSHELL_GUEST gives, the shell's
     4:3 picture, and the picture fills it (0.74 keeps text modes at 16:10); when the shell
     resizes that window, the picture follows at once;
   - that window gets the property _KRSHELL_GUEST_READY, so that the shell gives it the keys
     typed so far only once it is the one that stays (0.74 opens and closes two before it);
   - its top-level windows are override-redirect from the start, so that no window manager
     takes them before the shell does (one asked to map a window that the shell has made
     override-redirect since drops the request, and SDL waits for that map for ever).
   krcmd preloads it into DOSBox 0.74 alone; every other call goes through unchanged. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Of SDL 1.2, OpenGL and Xlib's properties only what is used here, as their ABIs fix it. */
typedef struct SDL_Surface SDL_Surface;
enum {
  kSdlOpenGl = 0x00000002,
  kSdlResizable = 0x00000010,
  kSdlFullScreen = 0x80000000,
  kSdlVideoResize = 16,
  kSdlVideoExpose = 17,
  kSdlSysWmX11 = 0,
  kGlColorBufferBit = 0x4000,
  kXaCardinal = 6,
  kPropModeReplace = 0,
};
typedef union {
  uint8_t type;
  struct {
    uint8_t type;
    int w, h;
  } resize;
  uint8_t padding[64];
} SdlEvent;
typedef struct {
  uint8_t major, minor, patch;
  int subsystem;
  struct {
    void *display;
    unsigned long window; /* the one SDL draws in, inside the next */
    void (*lock)(void), (*unlock)(void);
    unsigned long full_screen_window, top_window;
  } x11;
  uint8_t padding[64];
} SdlWmInfo;

/* The function a name stands for: the next definition after this library's own (`next`), or
   any (a library's function this one does not define). POSIX lets a data pointer hold a
   function's. */
#define FUNCTION(pointer, name, next)                                         \
  do {                                                                        \
    if ((pointer) == NULL) {                                                  \
      void *symbol = dlsym((next) ? RTLD_NEXT : RTLD_DEFAULT, name);          \
      memcpy(&(pointer), &symbol, sizeof(pointer));                           \
    }                                                                         \
  } while (0)

typedef SDL_Surface *(*SetVideoMode)(int, int, int, uint32_t);
static SetVideoMode real_set_video_mode = NULL;
static void (*real_viewport)(int, int, int, int) = NULL;

static int logo_next = 0; /* the last call opened the window the logo is drawn in */
static int logo_refused = 0;

/* The picture's window: the size it has, the size DOSBox asked for (its viewport), its mode. */
static int width = 0, height = 0;
static int asked_width = 0, asked_height = 0;
static int bpp = 0;
static uint32_t flags = 0;
static int opengl = 0;
static unsigned display_list = 0;

static void read_size(void) {
  const char *size = getenv("KRSHELL_GUEST");
  if (size == NULL || sscanf(size, "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
    width = height = 0;
}

static void mark_ready(void) {
  static int (*get_info)(SdlWmInfo *) = NULL;
  static unsigned long (*intern)(void *, const char *, int) = NULL;
  static int (*change)(void *, unsigned long, unsigned long, unsigned long, int, int,
                       const unsigned char *, int) = NULL;
  static int (*flush)(void *) = NULL;
  FUNCTION(get_info, "SDL_GetWMInfo", 0);
  FUNCTION(intern, "XInternAtom", 0);
  FUNCTION(change, "XChangeProperty", 0);
  FUNCTION(flush, "XFlush", 0);
  if (get_info == NULL || intern == NULL || change == NULL || flush == NULL) return;
  SdlWmInfo info;
  memset(&info, 0, sizeof info);
  info.major = 1;
  info.minor = 2;
  info.patch = 15;
  if (get_info(&info) <= 0 || info.subsystem != kSdlSysWmX11 || info.x11.display == NULL) return;
  const long ready = 1;
  change(info.x11.display, info.x11.top_window, intern(info.x11.display, "_KRSHELL_GUEST_READY", 0),
         kXaCardinal, 32, kPropModeReplace, (const unsigned char *)&ready, 1);
  flush(info.x11.display);
}

SDL_Surface *SDL_SetVideoMode(int w, int h, int depth, uint32_t mode) {
  FUNCTION(real_set_video_mode, "SDL_SetVideoMode", 1);
  SetVideoMode real = real_set_video_mode;
  const int starting = w == 640 && h == 400 && depth == 0 && (mode == 0 || mode == kSdlOpenGl);
  logo_next = !logo_refused && starting && mode == 0;
  if (starting) return real(w, h, depth, mode);
  if (width == 0) read_size();
  opengl = (mode & kSdlOpenGl) != 0 && (mode & kSdlFullScreen) == 0 && width > 0;
  if (opengl) {
    asked_width = w;
    asked_height = h;
    w = width;
    h = height;
    mode |= kSdlResizable;
  }
  bpp = depth;
  flags = mode;
  SDL_Surface *surface = real(w, h, depth, mode);
  if (surface != NULL) mark_ready();
  return surface;
}

SDL_Surface *SDL_CreateRGBSurface(uint32_t mode, int w, int h, int depth, uint32_t red,
                                  uint32_t green, uint32_t blue, uint32_t alpha) {
  static SDL_Surface *(*real)(uint32_t, int, int, int, uint32_t, uint32_t, uint32_t,
                              uint32_t) = NULL;
  FUNCTION(real, "SDL_CreateRGBSurface", 1);
  const int logo = logo_next && mode == 0 && w == 640 && h == 400 && depth == 32 && alpha == 0 &&
                   red != 0 && green != 0 && blue != 0;
  logo_next = 0;
  if (logo) {
    logo_refused = 1;
    return NULL;
  }
  return real(mode, w, h, depth, red, green, blue, alpha);
}

void glViewport(int x, int y, int w, int h) {
  FUNCTION(real_viewport, "glViewport", 1);
  if (opengl && x == 0 && y == 0 && w == asked_width && h == asked_height) {
    w = width;
    h = height;
  }
  real_viewport(x, y, w, h);
}

unsigned glGenLists(int range) {
  static unsigned (*real)(int) = NULL;
  FUNCTION(real, "glGenLists", 1);
  const unsigned list = real(range);
  if (range == 1) display_list = list;
  return list;
}

/* Draws the last picture again at the window's size: DOSBox itself draws only what changes. */
static void redraw(void) {
  static void (*clear)(unsigned) = NULL, (*call_list)(unsigned) = NULL, (*swap)(void) = NULL;
  FUNCTION(real_viewport, "glViewport", 1);
  FUNCTION(clear, "glClear", 0);
  FUNCTION(call_list, "glCallList", 0);
  FUNCTION(swap, "SDL_GL_SwapBuffers", 0);
  if (real_viewport == NULL || clear == NULL || call_list == NULL || swap == NULL ||
      display_list == 0)
    return;
  real_viewport(0, 0, width, height);
  clear(kGlColorBufferBit);
  call_list(display_list);
  swap();
}

/* A resize of the picture's window (the shell's) comes as an event; DOSBox 0.74 takes none. */
int SDL_PollEvent(SdlEvent *event) {
  static int (*real)(SdlEvent *) = NULL;
  FUNCTION(real, "SDL_PollEvent", 1);
  FUNCTION(real_set_video_mode, "SDL_SetVideoMode", 1);
  for (;;) {
    const int got = real(event);
    if (!got || event == NULL || !opengl) return got;
    if (event->type == kSdlVideoResize) {
      width = event->resize.w;
      height = event->resize.h;
      real_set_video_mode(width, height, bpp, flags);
      redraw();
    } else if (event->type == kSdlVideoExpose) {
      redraw();
    } else {
      return got;
    }
  }
}

Window XCreateWindow(Display *display, Window parent, int x, int y, unsigned w, unsigned h,
                     unsigned border, int depth, unsigned kind, Visual *visual,
                     unsigned long mask, XSetWindowAttributes *attributes) {
  static Window (*real)(Display *, Window, int, int, unsigned, unsigned, unsigned, int, unsigned,
                        Visual *, unsigned long, XSetWindowAttributes *) = NULL;
  static Window (*root_of)(Display *) = NULL;
  FUNCTION(real, "XCreateWindow", 1);
  FUNCTION(root_of, "XDefaultRootWindow", 0);
  if (width == 0) read_size();
  XSetWindowAttributes redirected;
  if (width > 0 && root_of != NULL && parent == root_of(display)) {
    if (attributes != NULL) {
      redirected = *attributes;
    } else {
      memset(&redirected, 0, sizeof redirected);
    }
    redirected.override_redirect = True;
    attributes = &redirected;
    mask |= CWOverrideRedirect;
  }
  return real(display, parent, x, y, w, h, border, depth, kind, visual, mask, attributes);
}
