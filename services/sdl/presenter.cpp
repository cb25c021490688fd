#include "services/sdl/presenter.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace krs {
namespace {

// Copies a converted row into the window surface. The surface is only ever written, so
// non-temporal stores spare the cache a read of every line they fill.
void StreamRow(Uint32* dest, const Uint32* src, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i < n && (reinterpret_cast<std::uintptr_t>(dest + i) & 15) != 0; ++i) dest[i] = src[i];
  for (; i + 4 <= n; i += 4) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dest + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  }
#endif
  for (; i < n; ++i) dest[i] = src[i];
}

// The usual 2x: each source pixel through the palette, twice, straight into the two window
// rows that show it, with no store in between to wait behind the streaming ones.
void StreamDoubled(Uint32* top, Uint32* bottom, const std::uint8_t* src,
                   const std::array<Uint32, kColours>& colours) {
  auto c = [&](int x) { return colours[src[x]]; };
#if defined(__SSE2__)
  if ((reinterpret_cast<std::uintptr_t>(top) & 15) == 0 &&
      (reinterpret_cast<std::uintptr_t>(bottom) & 15) == 0) {
    for (int x = 0; x < kWidth; x += 4) {
      const __m128i v = _mm_set_epi32(static_cast<int>(c(x + 3)), static_cast<int>(c(x + 2)),
                                      static_cast<int>(c(x + 1)), static_cast<int>(c(x)));
      const __m128i low = _mm_unpacklo_epi32(v, v), high = _mm_unpackhi_epi32(v, v);
      _mm_stream_si128(reinterpret_cast<__m128i*>(top + 2 * x), low);
      _mm_stream_si128(reinterpret_cast<__m128i*>(top + 2 * x + 4), high);
      _mm_stream_si128(reinterpret_cast<__m128i*>(bottom + 2 * x), low);
      _mm_stream_si128(reinterpret_cast<__m128i*>(bottom + 2 * x + 4), high);
    }
    return;
  }
#endif
  for (int x = 0; x < kWidth; ++x)
    top[2 * x] = top[2 * x + 1] = bottom[2 * x] = bottom[2 * x + 1] = c(x);
}

// x blended toward y by weight/256, each 8-bit channel alike, whatever their order.
Uint32 Mix(Uint32 x, Uint32 y, Uint32 weight) {
  const Uint32 rest = 256 - weight;
  const Uint32 odd = ((x & 0xFF00FFu) * rest + (y & 0xFF00FFu) * weight) >> 8;
  const Uint32 even = ((x >> 8) & 0xFF00FFu) * rest + ((y >> 8) & 0xFF00FFu) * weight;
  return (odd & 0xFF00FFu) | (even & 0xFF00FF00u);
}

}  // namespace

std::vector<Tap> ScaleTaps(int source, int image) {
  const long long k = (image + source - 1) / source;
  const long long den = 2LL * image;
  std::vector<Tap> taps(static_cast<std::size_t>(image));
  for (int i = 0; i < image; ++i) {
    // The pixel's centre in the enlarged picture less half a pixel, (2i+1)k*source/2image - 1/2,
    // never negative since k*source >= image.
    const long long num = (2LL * i + 1) * k * source - image;
    const long long j = num / den;
    const auto a = static_cast<int>(std::min<long long>(j / k, source - 1));
    const auto b = static_cast<int>(std::min<long long>((j + 1) / k, source - 1));
    const auto weight = a == b ? 0 : static_cast<Uint32>((num % den * 256 + den / 2) / den);
    Tap& tap = taps[static_cast<std::size_t>(i)];
    if (weight == 0) {
      tap = Tap{a, a, 0};
    } else if (weight == 256) {
      tap = Tap{b, b, 0};
    } else {
      tap = Tap{a, b, weight};
    }
  }
  return taps;
}

int SourcePixel(int position, int source, int image) {
  return std::clamp((2 * position + 1) * source / (2 * image), 0, source - 1);
}

bool Presenter::Take(const Pixels& pixels, const Palette& palette, bool& whole, Rows changed) {
  if (palette != palette_) {
    palette_ = palette;
    stale_ = true;
  }
  if (stale_) changed = Rows{};
  bands_.clear();
  for (int y = std::max(changed.top, 0); y < std::min(changed.bottom, kHeight); ++y) {
    const auto at = static_cast<std::size_t>(y * kWidth);
    const std::uint8_t* now = &pixels[at];
    std::uint8_t* shown = &frame_[at];
    if (!stale_ && std::memcmp(now, shown, kWidth) == 0) continue;
    // The columns that changed, from the first to the last that differs.
    int left = 0, right = kWidth;
    if (!stale_) {
      while (now[left] == shown[left]) ++left;
      while (now[right - 1] == shown[right - 1]) --right;
    }
    std::memcpy(shown, now, kWidth);
    if (!bands_.empty() && bands_.back().bottom == y) {
      Band& band = bands_.back();
      ++band.bottom;
      band.left = std::min(band.left, left);
      band.right = std::max(band.right, right);
    } else {
      bands_.push_back(Band{y, y + 1, left, right});
    }
  }
  whole = stale_;
  stale_ = false;
  return !bands_.empty();
}

Presenter::Painted Presenter::Paint(SDL_Surface* surface, const SDL_Rect& r, bool whole) {
  std::array<Uint32, kColours> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const Rgb c = palette_[i];
    colours[i] = SDL_MapRGB(surface->format, To8Bit(c.r), To8Bit(c.g), To8Bit(c.b));
  }
  if (surface->format->BytesPerPixel != 4) {
    return PaintConverted(surface, r);
  }
  // Only the bars around the image need black; the image covers the rest.
  if (whole && (r.w < surface->w || r.h < surface->h))
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  // Through the palette, then scaled: a source row is converted once and streamed to every
  // window row that shows it, or blended with the next for a row that shows both.
  if (columns_.size() != static_cast<std::size_t>(r.w)) {
    columns_ = ScaleTaps(kWidth, r.w);
    for (auto& row : scaled_) row.resize(static_cast<std::size_t>(r.w));
    mixed_.resize(static_cast<std::size_t>(r.w));
  }
  if (lines_.size() != static_cast<std::size_t>(r.h)) lines_ = ScaleTaps(kHeight, r.h);
  cached_ = {-1, -1};
  auto* base = static_cast<Uint8*>(surface->pixels);
  rects_.clear();
  // The image pixels along one axis that show a source pixel in [from, to), blended ones at
  // its edges included.
  auto span = [](const std::vector<Tap>& taps, int from, int to) {
    const int n = static_cast<int>(taps.size());
    int first = 0;
    while (first < n && taps[static_cast<std::size_t>(first)].b < from) ++first;
    int end = first;
    while (end < n && taps[static_cast<std::size_t>(end)].a < to) ++end;
    return std::pair{first, end};
  };
  for (const auto& [top, bottom, left, right] : bands_) {
    auto [first, end] = span(lines_, top, bottom);
    end = std::min(end, surface->h - r.y);
    auto window_row = [&](int y) {
      return reinterpret_cast<Uint32*>(base + (r.y + y) * surface->pitch) + r.x;
    };
    if (r.w == 2 * kWidth) {
      for (int sy = top; sy < bottom; ++sy) {
        StreamDoubled(window_row(2 * sy), window_row(2 * sy + 1),
                      &frame_[static_cast<std::size_t>(sy * kWidth)], colours);
      }
    } else {
      for (int y = first; y < end; ++y) {
        const Tap& tap = lines_[static_cast<std::size_t>(y)];
        const Uint32* upper = ScaledRow(tap.a, tap.b, colours, r.w);
        if (tap.weight == 0) {
          StreamRow(window_row(y), upper, r.w);
          continue;
        }
        const Uint32* lower = ScaledRow(tap.b, tap.a, colours, r.w);
        for (std::size_t x = 0; x < mixed_.size(); ++x)
          mixed_[x] = Mix(upper[x], lower[x], tap.weight);
        StreamRow(window_row(y), mixed_.data(), r.w);
      }
    }
    const auto [from, to] = span(columns_, left, right);
    if (end > first && to > from)
      rects_.push_back(SDL_Rect{r.x + from, r.y + first, to - from, end - first});
  }
#if defined(__SSE2__)
  _mm_sfence();
#endif
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  return Painted::Rows;
}

// Source row sy through the palette at the image's width, from a cache of two rows of which
// the one of source row `keep` stays.
const Uint32* Presenter::ScaledRow(int sy, int keep, const std::array<Uint32, kColours>& colours,
                                   int width) {
  for (std::size_t slot = 0; slot < cached_.size(); ++slot) {
    if (cached_[slot] == sy) return scaled_[slot].data();
  }
  const std::size_t slot = cached_[0] == keep ? 1 : 0;
  ConvertRow(&frame_[static_cast<std::size_t>(sy * kWidth)], colours, width, scaled_[slot].data());
  cached_[slot] = sy;
  return scaled_[slot].data();
}

// Converts a source row through the palette: into line_ at 1x, then into `row` at the
// image's width.
void Presenter::ConvertRow(const std::uint8_t* src, const std::array<Uint32, kColours>& colours,
                           int width, Uint32* row) {
  for (std::size_t x = 0; x < line_.size(); ++x) line_[x] = colours[src[x]];
  switch (width % kWidth == 0 ? width / kWidth : 0) {
    case 1:
      std::copy(line_.begin(), line_.end(), row);
      return;
    case 3:
      return Expand<3>(row);
    case 4:
      return Expand<4>(row);
    default:
      for (int x = 0; x < width; ++x) {
        const Tap& tap = columns_[static_cast<std::size_t>(x)];
        row[x] = Mix(line_[static_cast<std::size_t>(tap.a)], line_[static_cast<std::size_t>(tap.b)],
                     tap.weight);
      }
  }
}

// An integer scale known at compile time: each pixel of line_ becomes `Scale` of its colour.
template <int Scale>
void Presenter::Expand(Uint32* row) const {
  for (std::size_t x = 0; x < line_.size(); ++x) std::fill_n(row + x * Scale, Scale, line_[x]);
}

// Window formats other than 32 bits: convert at 1x in the window's own format, then scale.
Presenter::Painted Presenter::PaintConverted(SDL_Surface* surface, const SDL_Rect& r) const {
  SDL_Surface* staging =
      SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
  if (staging == nullptr) return Painted::Nothing;
  auto* px = static_cast<Uint32*>(staging->pixels);
  for (std::size_t i = 0; i < frame_.size(); ++i) {
    const Rgb c = palette_[frame_[i]];
    px[i] = SDL_MapRGB(staging->format, To8Bit(c.r), To8Bit(c.g), To8Bit(c.b));
  }
  SDL_Surface* converted = SDL_ConvertSurface(staging, surface->format, 0);
  SDL_FreeSurface(staging);
  if (converted == nullptr) return Painted::Nothing;
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  SDL_Rect dest = r;
  SDL_BlitScaled(converted, nullptr, surface, &dest);
  SDL_FreeSurface(converted);
  return Painted::Converted;
}

}  // namespace krs
