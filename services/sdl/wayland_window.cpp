#include "services/sdl/wayland_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#include <sys/mman.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "services/fd.h"

namespace krs {
namespace {

// One frame's memory as the compositor reads it: a buffer of a size, in XRGB8888, that the
// compositor holds from its commit until it sends the release.
struct Buffer {
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (buffer != nullptr) wl_buffer_destroy(buffer);
    if (memory != nullptr) ::munmap(memory, bytes);
  }
  wl_buffer* buffer = nullptr;
  void* memory = nullptr;
  std::size_t bytes = 0;
  int w = 0, h = 0;
  bool busy = false;             // the compositor has it
  int stale_top = 0, stale = 0;  // rows [stale_top, stale) lack what the canvas has since
};

void OnRelease(void* data, wl_buffer* /*buffer*/) {
  static_cast<Buffer*>(data)->busy = false;
}
constexpr wl_buffer_listener kBufferListener{&OnRelease};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t /*version*/) {
  auto*& shm = *static_cast<wl_shm**>(data);
  if (shm == nullptr && std::strcmp(interface, wl_shm_interface.name) == 0)
    shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
}
void OnGlobalRemove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}
constexpr wl_registry_listener kRegistryListener{&OnGlobal, &OnGlobalRemove};

}  // namespace

struct WaylandWindow::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    buffers.clear();
    if (canvas != nullptr) SDL_FreeSurface(canvas);
    if (shm != nullptr) wl_shm_destroy(shm);
    if (queue != nullptr) wl_event_queue_destroy(queue);
  }

  // The compositor's shared memory, bound on a queue of our own: the buffers' releases are
  // dispatched here, never among SDL's events.
  bool BindShm(std::string& error) {
    queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    if (queue == nullptr || wrapper == nullptr) {
      error = "cannot talk to the Wayland compositor";
      return false;
    }
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &kRegistryListener, &shm);
    const int round = wl_display_roundtrip_queue(display, queue);
    wl_registry_destroy(registry);
    if (round < 0 || shm == nullptr) {
      error = "the Wayland compositor offers no shared memory (wl_shm)";
      return false;
    }
    return true;
  }

  std::unique_ptr<Buffer> NewBuffer(int w, int h, std::string& error) {
    auto b = std::make_unique<Buffer>();
    b->w = w;
    b->h = h;
    b->bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    b->stale = h;
    const Fd fd(::memfd_create("krshell-frame", MFD_CLOEXEC));
    if (fd.get() < 0 || ::ftruncate(fd.get(), static_cast<off_t>(b->bytes)) != 0) {
      error = std::string("no memory for the window's picture: ") + std::strerror(errno);
      return nullptr;
    }
    void* memory = ::mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (memory == MAP_FAILED) {
      error = std::string("no memory for the window's picture: ") + std::strerror(errno);
      return nullptr;
    }
    b->memory = memory;
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd.get(), static_cast<std::int32_t>(b->bytes));
    b->buffer = wl_shm_pool_create_buffer(pool, 0, w, h, w * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);  // the buffer keeps the memory
    wl_buffer_add_listener(b->buffer, &kBufferListener, b.get());
    return b;
  }

  // A buffer of the size that the compositor does not hold: one it released, or a new one
  // while there are fewer than kBuffers, or else the first it releases.
  Buffer* FreeBuffer(int w, int h) {
    constexpr std::size_t kBuffers = 3;
    (void)wl_display_dispatch_queue_pending(display, queue);
    std::erase_if(buffers, [&](const auto& b) { return b->w != w || b->h != h; });
    for (;;) {
      for (const auto& b : buffers) {
        if (!b->busy) return b.get();
      }
      if (buffers.size() < kBuffers) {
        std::string error;
        auto b = NewBuffer(w, h, error);
        if (!b) return nullptr;
        buffers.push_back(std::move(b));
        return buffers.back().get();
      }
      if (wl_display_dispatch_queue(display, queue) < 0) return nullptr;
    }
  }

  SDL_Window* window = nullptr;
  wl_display* display = nullptr;
  wl_surface* surface = nullptr;
  wl_event_queue* queue = nullptr;
  wl_shm* shm = nullptr;
  SDL_Surface* canvas = nullptr;
  std::vector<std::unique_ptr<Buffer>> buffers;
};

WaylandWindow::WaylandWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
WaylandWindow::~WaylandWindow() = default;

std::unique_ptr<WaylandWindow> WaylandWindow::Open(SDL_Window* window, std::string& error) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND)
    return nullptr;
  auto state = std::make_unique<State>();
  state->window = window;
  state->display = info.info.wl.display;
  state->surface = info.info.wl.surface;
  if (!state->BindShm(error)) return nullptr;
  // The memory of a first frame, so that a window which could never be drawn ends the start.
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  auto first = state->NewBuffer(std::max(w, 1), std::max(h, 1), error);
  if (!first) return nullptr;
  state->buffers.push_back(std::move(first));
  return std::unique_ptr<WaylandWindow>(new WaylandWindow(std::move(state)));
}

SDL_Surface* WaylandWindow::Canvas() {
  int w = 0, h = 0;
  SDL_GetWindowSize(state_->window, &w, &h);
  SDL_Surface*& canvas = state_->canvas;
  if (canvas != nullptr && (canvas->w != w || canvas->h != h)) {
    SDL_FreeSurface(canvas);
    canvas = nullptr;
  }
  // Colours mapped with an opaque alpha byte: the buffers are XRGB8888, whose unused byte some
  // compositors (weston's pixman renderer) still copy into the alpha of what they show.
  if (canvas == nullptr)
    canvas = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  return canvas;
}

void WaylandWindow::Show(std::span<const SDL_Rect> rects, bool whole) {
  const SDL_Surface* canvas = state_->canvas;
  if (canvas == nullptr) return;
  int top = whole ? 0 : canvas->h, bottom = whole ? canvas->h : 0;
  for (const SDL_Rect& r : rects) {
    top = std::min(top, r.y);
    bottom = std::max(bottom, r.y + r.h);
  }
  top = std::max(top, 0);
  bottom = std::min(bottom, canvas->h);
  if (top >= bottom) return;
  // Every buffer lacks these rows now; the one sent gets them, with whatever it missed before.
  for (const auto& b : state_->buffers) {
    b->stale_top = b->stale_top < b->stale ? std::min(b->stale_top, top) : top;
    b->stale = std::max(b->stale, bottom);
  }
  Buffer* b = state_->FreeBuffer(canvas->w, canvas->h);
  if (b == nullptr) return;
  const std::size_t row = static_cast<std::size_t>(b->w) * 4;
  for (int y = b->stale_top; y < b->stale; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(b->memory) + static_cast<std::size_t>(y) * row,
                static_cast<const std::uint8_t*>(canvas->pixels) + y * canvas->pitch, row);
  }
  b->stale_top = b->stale = 0;
  wl_surface* surface = state_->surface;
  wl_surface_attach(surface, b->buffer, 0, 0);
  // Damage in buffer coordinates came with version 4; the buffer's scale is 1 either way.
  const bool in_buffer = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface)) >= 4;
  auto damage = [&](int x, int y, int w, int h) {
    if (in_buffer) {
      wl_surface_damage_buffer(surface, x, y, w, h);
    } else {
      wl_surface_damage(surface, x, y, w, h);
    }
  };
  if (whole) {
    damage(0, 0, b->w, b->h);
  } else {
    for (const SDL_Rect& r : rects) damage(r.x, r.y, r.w, r.h);
  }
  wl_surface_commit(surface);
  b->busy = true;
  (void)wl_display_flush(state_->display);
}

bool WaylandWindow::Lost() const {
  return wl_display_get_error(state_->display) != 0;
}

void WaylandWindow::Commit() {
  wl_surface_commit(state_->surface);
  (void)wl_display_flush(state_->display);
}

void WaylandWindow::Wait(std::span<const int> fds, int timeout_ms) {
  constexpr std::size_t kMost = 16;
  wl_display* display = state_->display;
  if (wl_display_prepare_read(display) != 0) return;
  std::array<pollfd, kMost> polled{};
  polled[0] = pollfd{wl_display_get_fd(display), POLLIN, 0};
  // A request that did not fit the socket goes out once it has room.
  if (wl_display_flush(display) < 0 && errno == EAGAIN) polled[0].events |= POLLOUT;
  std::size_t n = 1;
  for (const int fd : fds) {
    if (fd >= 0 && n < polled.size()) polled[n++] = pollfd{fd, POLLIN, 0};
  }
  const int ready = ::poll(polled.data(), n, timeout_ms);
  if (ready > 0 && (polled[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    (void)wl_display_read_events(display);
  } else {
    wl_display_cancel_read(display);
  }
}

}  // namespace krs
