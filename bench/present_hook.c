/* Preloaded into a program under measurement. It counts the window surface updates the
   program sends (bench_surface_updates() gives the count to a benchmark in the same process),
   and on the first one writes the time since BENCH_T0_NS (CLOCK_REALTIME nanoseconds, as
   date +%s%N gives them, set by the launcher) to BENCH_OUT. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int updates = 0;

int bench_surface_updates(void) {
  return updates;
}

static void *next_symbol(const char *name) {
  return dlsym(RTLD_NEXT, name);
}

static void counted(void) {
  if (updates++ > 0) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const char *t0 = getenv("BENCH_T0_NS");
  const char *out = getenv("BENCH_OUT");
  if (t0 == NULL || out == NULL) return;
  FILE *f = fopen(out, "w");
  if (f == NULL) return;
  fprintf(f, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec - atoll(t0));
  fclose(f);
}

int SDL_UpdateWindowSurface(void *window) {
  static int (*real)(void *) = NULL;
  if (real == NULL) {
    void *symbol = next_symbol("SDL_UpdateWindowSurface");
    memcpy(&real, &symbol, sizeof real); /* POSIX: a data pointer can hold a function's */
  }
  const int result = real(window);
  counted();
  return result;
}

int SDL_UpdateWindowSurfaceRects(void *window, const void *rects, int count) {
  static int (*real)(void *, const void *, int) = NULL;
  if (real == NULL) {
    void *symbol = next_symbol("SDL_UpdateWindowSurfaceRects");
    memcpy(&real, &symbol, sizeof real);
  }
  const int result = real(window, rects, count);
  counted();
  return result;
}
