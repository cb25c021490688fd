/* Preloaded into the emulator by krcmd: spares DOSBox 0.74 its start-up logo, some 0.6 s of
   every start. 0.74 draws the logo only when it can make the logo's surface (640 x 400 in 32
   bits, asked for right after it first opens its 640 x 400 window), so that one request is
   refused. It engages only there, and only in a program whose executable names DOSBox 0.74;
   every other call goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

typedef struct SDL_Surface SDL_Surface;

static int logo_next = 0;  /* the last call opened the window the logo is drawn in */
static int windows = 0;

static void *next_symbol(const char *name) {
  return dlsym(RTLD_NEXT, name);
}

static int is_dosbox_074(void) {
  static const char kMark[] = "DOSBox 0.74";
  int found = 0;
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return 0;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    void *image = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (image != MAP_FAILED) {
      found = memmem(image, (size_t)st.st_size, kMark, sizeof kMark - 1) != NULL;
      munmap(image, (size_t)st.st_size);
    }
  }
  close(fd);
  return found;
}

SDL_Surface *SDL_SetVideoMode(int width, int height, int bpp, uint32_t flags) {
  static SDL_Surface *(*real)(int, int, int, uint32_t) = NULL;
  if (real == NULL) {
    void *symbol = next_symbol("SDL_SetVideoMode");
    memcpy(&real, &symbol, sizeof real); /* POSIX: a data pointer can hold a function's */
  }
  logo_next = windows++ == 0 && width == 640 && height == 400 && bpp == 0 && flags == 0;
  return real(width, height, bpp, flags);
}

SDL_Surface *SDL_CreateRGBSurface(uint32_t flags, int width, int height, int depth, uint32_t red,
                                  uint32_t green, uint32_t blue, uint32_t alpha) {
  static SDL_Surface *(*real)(uint32_t, int, int, int, uint32_t, uint32_t, uint32_t,
                              uint32_t) = NULL;
  if (real == NULL) {
    void *symbol = next_symbol("SDL_CreateRGBSurface");
    memcpy(&real, &symbol, sizeof real);
  }
  const int logo = logo_next && flags == 0 && width == 640 && height == 400 && depth == 32 &&
                   alpha == 0 && red != 0 && green != 0 && blue != 0;
  logo_next = 0;
  if (logo && is_dosbox_074()) return NULL;
  return real(flags, width, height, depth, red, green, blue, alpha);
}
