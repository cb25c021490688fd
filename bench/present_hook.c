/* Preloaded into a program under measurement. It counts the window surface updates the
   program sends: SDL's, and those the shell puts to the X server itself, through the
   connection or from shared memory (bench_surface_updates() gives the count to a benchmark in
   the same process). The shell's puts from shared memory count as one update when it flushes
   the connection after them, which sends them (SDL's own count with its update). On the first
   update it writes the time since BENCH_T0_NS (CLOCK_REALTIME nanoseconds, as date +%s%N gives
   them, set by the launcher) to BENCH_OUT. With BENCH_LAST set, the time of every update
   (CLOCK_REALTIME nanoseconds) replaces the one before in that file, so that it holds when the
   program last presented. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int updates = 0;
static int shared_puts = 0; /* the shell's puts from shared memory, not flushed yet */

int bench_surface_updates(void) {
  return updates;
}

static void* next_symbol(const char* name) {
  return dlsym(RTLD_NEXT, name);
}

static void note_last(const struct timespec* now) {
  static int fd = -2;
  if (fd == -2) {
    const char* path = getenv("BENCH_LAST");
    fd = path == NULL ? -1 : open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (fd < 0) return;
  char line[32];
  const int n = snprintf(line, sizeof line, "%020lld\n",
                         (long long)now->tv_sec * 1000000000LL + now->tv_nsec);
  (void)pwrite(fd, line, (size_t)n, 0);
}

static void counted(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  note_last(&now);
  if (updates++ > 0) return;
  const char* t0 = getenv("BENCH_T0_NS");
  const char* out = getenv("BENCH_OUT");
  if (t0 == NULL || out == NULL) return;
  FILE* f = fopen(out, "w");
  if (f == NULL) return;
  fprintf(f, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec - atoll(t0));
  fclose(f);
}

int SDL_UpdateWindowSurface(void* window) {
  static int (*real)(void*) = NULL;
  if (real == NULL) {
    void* symbol = next_symbol("SDL_UpdateWindowSurface");
    memcpy(&real, &symbol, sizeof real); /* POSIX: a data pointer can hold a function's */
  }
  const int result = real(window);
  shared_puts = 0;
  counted();
  return result;
}

int SDL_UpdateWindowSurfaceRects(void* window, const void* rects, int count) {
  static int (*real)(void*, const void*, int) = NULL;
  if (real == NULL) {
    void* symbol = next_symbol("SDL_UpdateWindowSurfaceRects");
    memcpy(&real, &symbol, sizeof real);
  }
  const int result = real(window, rects, count);
  shared_puts = 0;
  counted();
  return result;
}

int XPutImage(void* display, unsigned long drawable, void* gc, void* image, int src_x, int src_y,
              int dest_x, int dest_y, unsigned width, unsigned height) {
  static int (*real)(void*, unsigned long, void*, void*, int, int, int, int, unsigned, unsigned) =
      NULL;
  if (real == NULL) {
    void* symbol = next_symbol("XPutImage");
    memcpy(&real, &symbol, sizeof real);
  }
  const int result =
      real(display, drawable, gc, image, src_x, src_y, dest_x, dest_y, width, height);
  counted();
  return result;
}

int XShmPutImage(void* display, unsigned long drawable, void* gc, void* image, int src_x, int src_y,
                 int dest_x, int dest_y, unsigned width, unsigned height, int send_event) {
  static int (*real)(void*, unsigned long, void*, void*, int, int, int, int, unsigned, unsigned,
                     int) = NULL;
  if (real == NULL) {
    void* symbol = next_symbol("XShmPutImage");
    memcpy(&real, &symbol, sizeof real);
  }
  ++shared_puts;
  return real(display, drawable, gc, image, src_x, src_y, dest_x, dest_y, width, height,
              send_event);
}

int XFlush(void* display) {
  static int (*real)(void*) = NULL;
  if (real == NULL) {
    void* symbol = next_symbol("XFlush");
    memcpy(&real, &symbol, sizeof real);
  }
  const int result = real(display);
  if (shared_puts > 0) {
    shared_puts = 0;
    counted();
  }
  return result;
}
