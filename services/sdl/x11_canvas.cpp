#include "services/sdl/x11_canvas.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace krs {
namespace {

// Xlib's error handler takes no data of its own: whether the server refused an attach.
bool refused = false;
int NoteRefusal(Display* /*display*/, XErrorEvent* /*error*/) {
  refused = true;
  return 0;
}

// A segment of shared memory, attached here and (read-only) at the server. It is marked for
// removal as soon as the server has it, so that it goes with the last of the two to let go of
// it, however the shell ends.
class Segment {
 public:
  explicit Segment(Display* display) : display_(display) {}
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;
  ~Segment() {
    if (attached_) XShmDetach(display_, &info_);
    if (info_.shmaddr != nullptr) ::shmdt(info_.shmaddr);
  }

  // What an image of the segment's names it by.
  XShmSegmentInfo* Info() { return &info_; }

  // Makes the memory and has the server attach it; false when either fails. A server that
  // cannot reach the memory (another host, another namespace) answers with an error.
  bool Make(std::size_t bytes) {
    info_.shmid = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info_.shmid < 0) return false;
    void* at = ::shmat(info_.shmid, nullptr, 0);
    if (reinterpret_cast<std::intptr_t>(at) != -1) {  // shmat fails with (void*)-1
      info_.shmaddr = static_cast<char*>(at);
      info_.readOnly = True;
      XSync(display_, False);  // errors of earlier requests to the handler in place
      refused = false;
      auto* previous = XSetErrorHandler(&NoteRefusal);
      attached_ = XShmAttach(display_, &info_) != 0;
      XSync(display_, False);
      XSetErrorHandler(previous);
      attached_ = attached_ && !refused;
    }
    ::shmctl(info_.shmid, IPC_RMID, nullptr);
    return attached_;
  }

 private:
  Display* display_;
  XShmSegmentInfo info_{};
  bool attached_ = false;
};

struct ImageFree {
  void operator()(XImage* image) const {
    image->data = nullptr;  // the segment's, not the image's to free
    XDestroyImage(image);
  }
};
struct SurfaceFree {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};

// The memory, the server's image of it and the surface the presenter paints, freed in the
// reverse order.
struct Picture {
  std::unique_ptr<Segment> segment;
  std::unique_ptr<XImage, ImageFree> image;
  std::unique_ptr<SDL_Surface, SurfaceFree> surface;
};

// What tells a put's completion on the connection from other events.
struct Completion {
  int type = 0;
  Drawable window = 0;
};

Bool IsCompletion(Display* /*display*/, XEvent* event, XPointer completion) {
  const auto& c = *reinterpret_cast<const Completion*>(completion);
  return event->type == c.type &&
                 reinterpret_cast<XShmCompletionEvent*>(event)->drawable == c.window
             ? True
             : False;
}

// A display reached through a local socket, whose server can attach the shell's memory.
bool Local(Display* display) {
  const std::string_view name = DisplayString(display);
  return name.starts_with(':') || name.starts_with("unix:") || name.starts_with('/');
}

constexpr int kHostOrder = SDL_BYTEORDER == SDL_LIL_ENDIAN ? LSBFirst : MSBFirst;

}  // namespace

struct X11Canvas::State {
  Display* display = nullptr;
  Window window = 0;
  Visual* visual = nullptr;
  int depth = 0;
  Uint32 format = SDL_PIXELFORMAT_UNKNOWN;  // the visual's pixels as SDL names them
  GC gc = nullptr;
  Completion completion;
  std::optional<Picture> picture;
  unsigned long last_put = 0;  // the request of the last put
  bool unread = false;         // the server may not have read the picture for it yet

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    picture.reset();
    if (gc != nullptr) XFreeGC(display, gc);
  }

  // Whether the server has done the last put: it has answered a request made since, or that
  // one (its completion is such an answer).
  bool Read() const {
    return static_cast<long>(LastKnownRequestProcessed(display) - last_put) >= 0;
  }

  // Returns once the server has read the picture for every put. Its note of that has mostly
  // come by now: the completions are taken out (SDL's pump would only drop them), reading what
  // the server has sent without blocking; only when it has not come is there a round trip.
  void Settle() {
    if (!unread) return;
    XEvent event;
    while (XCheckIfEvent(display, &event, &IsCompletion, reinterpret_cast<XPointer>(&completion)) ==
           True) {
    }
    if (!Read()) XSync(display, False);
    unread = false;
  }

  std::optional<Picture> Make(int w, int h) const {
    Picture p;
    p.segment = std::make_unique<Segment>(display);
    p.image.reset(XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                  p.segment->Info(), static_cast<unsigned>(w),
                                  static_cast<unsigned>(h)));
    if (!p.image || p.image->bits_per_pixel != 32 || p.image->byte_order != kHostOrder ||
        !p.segment->Make(static_cast<std::size_t>(p.image->bytes_per_line) * p.image->height))
      return std::nullopt;
    p.image->data = p.segment->Info()->shmaddr;
    p.surface.reset(SDL_CreateRGBSurfaceWithFormatFrom(p.image->data, w, h, 32,
                                                       p.image->bytes_per_line, format));
    if (!p.surface) return std::nullopt;
    return p;
  }
};

X11Canvas::X11Canvas(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11Canvas::~X11Canvas() = default;

std::unique_ptr<X11Canvas> X11Canvas::Open(const X11Connection& connection) {
  auto* display = static_cast<Display*>(connection.display);
  auto* visual = static_cast<Visual*>(connection.visual);
  if (display == nullptr || visual == nullptr || !Local(display) ||
      XShmQueryExtension(display) != True)
    return nullptr;
  auto state = std::make_unique<State>();
  state->format = SDL_MasksToPixelFormatEnum(32, static_cast<Uint32>(visual->red_mask),
                                             static_cast<Uint32>(visual->green_mask),
                                             static_cast<Uint32>(visual->blue_mask), 0);
  if (state->format == SDL_PIXELFORMAT_UNKNOWN) return nullptr;
  state->display = display;
  state->window = connection.window;
  state->visual = visual;
  state->depth = connection.depth;
  state->completion = Completion{XShmGetEventBase(display) + ShmCompletion, connection.window};
  state->gc = XCreateGC(display, connection.window, 0, nullptr);
  if (state->gc == nullptr) return nullptr;
  return std::unique_ptr<X11Canvas>(new X11Canvas(std::move(state)));
}

SDL_Surface* X11Canvas::Canvas(int w, int h, bool& fresh) {
  State& s = *state_;
  s.Settle();
  fresh = false;
  if (s.picture && s.picture->surface->w == w && s.picture->surface->h == h)
    return s.picture->surface.get();
  fresh = true;
  s.picture.reset();
  s.picture = s.Make(w, h);
  return s.picture ? s.picture->surface.get() : nullptr;
}

void X11Canvas::Show(std::span<const SDL_Rect> rects) {
  State& s = *state_;
  if (!s.picture) return;
  const SDL_Surface& surface = *s.picture->surface;
  const SDL_Rect all{0, 0, surface.w, surface.h};
  for (const SDL_Rect& rect : rects) {
    SDL_Rect r{};
    if (SDL_IntersectRect(&rect, &all, &r) != SDL_TRUE) continue;
    XShmPutImage(s.display, s.window, s.gc, s.picture->image.get(), r.x, r.y, r.x, r.y,
                 static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), True);
    s.last_put = NextRequest(s.display) - 1;
    s.unread = true;
  }
  XFlush(s.display);
}

}  // namespace krs
