/* Preloaded into a program under measurement: on its first presented frame it writes the
   time since BENCH_T0_NS (CLOCK_REALTIME nanoseconds, as date +%s%N gives them, set by the launcher) to BENCH_OUT. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

int SDL_UpdateWindowSurface(void* window) {
  static int (*real)(void*) = NULL;
  static int done = 0;
  if (real == NULL) {
    void* symbol = dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface");
    memcpy(&real, &symbol, sizeof real); /* POSIX: a data pointer can hold a function's */
  }
  const int result = real(window);
  if (!done) {
    done = 1;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const char* t0 = getenv("BENCH_T0_NS");
    const char* out = getenv("BENCH_OUT");
    if (t0 != NULL && out != NULL) {
      FILE* f = fopen(out, "w");
      if (f != NULL) {
        fprintf(f, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec - atoll(t0));
        fclose(f);
      }
    }
  }
  return result;
}
