#include "services/display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>
#include <vector>

#include "services/backend.h"
#include "services/font.h"
#include "services/headless/headless_backend.h"
#include "services/textscreen.h"

namespace krs {

const Palette kDefaultPalette = {{{0, 0, 0},
                                  {0, 0, 42},
                                  {0, 42, 0},
                                  {0, 42, 42},
                                  {42, 0, 0},
                                  {42, 0, 42},
                                  {42, 21, 0},
                                  {42, 42, 42},
                                  {21, 21, 21},
                                  {21, 21, 63},
                                  {21, 63, 21},
                                  {21, 63, 63},
                                  {63, 21, 21},
                                  {63, 21, 63},
                                  {63, 63, 21},
                                  {63, 63, 63}}};

namespace {

// A waiting query blocks this long on the host before it polls again. Any host event ends
// the wait at once, so the length only sets how often an idle screen wakes up.
constexpr int kWaitMs = 200;

struct Display {
  std::unique_ptr<Backend> backend;
  bool graphics = false;
  bool exit_handler_set = false;
  Pixels pixels{};
  Palette palette = kDefaultPalette;
  bool changed = true;
  std::array<char, kColumns * kRows> cells{};
  int column = 0, row = 0;
  int pointer_level = -1;
  int pointer_x = kWidth / 2, pointer_y = kHeight / 2;
  std::array<std::uint16_t, 3> presses{};
  std::array<std::int16_t, 3> press_x{}, press_y{};
  ButtonSet down = 0;
  std::deque<char> keys;
  KeySink* sink = nullptr;
  Pixels text_frame{};
};

// One display for the program; a plain global so that the drawing loops pay no guard check.
Display display;

Display& D() {
  return display;
}

void RequireGraphics() {
  if (!D().graphics) {
    (void)std::fputs("Graphics procedure called in text mode\n", stderr);
    std::exit(1);
  }
}

void Plot(int x, int y, std::uint16_t colour, DrawMode dm) {
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
  std::uint8_t& p = D().pixels[static_cast<std::size_t>(y * kWidth + x)];
  p = dm == FlipPixels ? static_cast<std::uint8_t>(p ^ 0x0F)
                       : static_cast<std::uint8_t>(colour & 0x0F);
  D().changed = true;
}

void DrawGlyph(int column, int row, std::uint8_t code, std::uint8_t colour) {
  const GlyphRows& glyph = Glyph(code);
  for (int y = 0; y < kCellHeight; ++y) {
    std::uint8_t* line = &D().pixels[static_cast<std::size_t>((row * kCellHeight + y) * kWidth +
                                                              column * kCellWidth)];
    for (int x = 0; x < kCellWidth; ++x) {
      line[x] = (glyph[static_cast<std::size_t>(y)] & (0x80 >> x)) ? colour : 0;
    }
  }
  D().cells[static_cast<std::size_t>(row * kColumns + column)] = static_cast<char>(code);
  D().changed = true;
}

void ClearCells() {
  D().cells.fill(' ');
  D().column = 0;
  D().row = 0;
}

void ApplyEvent(const InputEvent& ev) {
  Display& d = D();
  switch (ev.kind) {
    case InputEvent::Kind::None:
      break;
    case InputEvent::Kind::Press: {
      const auto b = static_cast<std::size_t>(ev.button);
      if (d.presses[b] < 0xFFFF) ++d.presses[b];
      d.press_x[b] = ev.x;
      d.press_y[b] = ev.y;
      d.pointer_x = ev.x;
      d.pointer_y = ev.y;
      d.down = static_cast<ButtonSet>(d.down | (1u << b));
      break;
    }
    case InputEvent::Kind::Release:
      d.down = static_cast<ButtonSet>(d.down & ~(1u << static_cast<unsigned>(ev.button)));
      break;
    case InputEvent::Kind::Key:
      if (d.sink != nullptr) {
        d.sink->Key(ev.key);
      } else if (ev.key.code == 3) {
        throw BreakRequest{};
      } else {
        d.keys.push_back(static_cast<char>(ev.key.code));
        if (ev.key.code == 0) d.keys.push_back(static_cast<char>(ev.key.scan));
      }
      break;
    case InputEvent::Kind::Break:
      throw BreakRequest{};
  }
}

}  // namespace

void UseBackend(std::unique_ptr<Backend> backend) {
  D().backend = std::move(backend);
  D().changed = true;
}

Backend& CurrentBackend() {
  if (!D().backend) D().backend = std::make_unique<HeadlessBackend>();
  return *D().backend;
}

bool InGraphicsMode() {
  return D().graphics;
}
const Pixels& Framebuffer() {
  return D().pixels;
}
const Palette& CurrentPalette() {
  return D().palette;
}
int PointerLevel() {
  return D().pointer_level;
}
bool PointerShown() {
  return D().pointer_level == 0;
}

std::string CellText(int column, int row, int length) {
  std::string text;
  if (row < 0 || row >= kRows || column < 0) return text;
  for (int c = column; c < column + length && c < kColumns; ++c) {
    text.push_back(D().cells[static_cast<std::size_t>(row * kColumns + c)]);
  }
  return text;
}

void ConsoleChar(char ch, std::uint8_t colour) {
  Display& d = D();
  if (d.column >= kColumns) {
    d.column = 0;
    ++d.row;
  }
  if (d.graphics) {
    if (d.row >= 0 && d.row < kRows)
      DrawGlyph(d.column, d.row, static_cast<std::uint8_t>(ch), colour);
  } else {
    TextPut(d.column, d.row, ch);
  }
  ++d.column;
}

void PresentIfChanged() {
  Display& d = D();
  const PointerView pointer{d.pointer_level == 0, d.pointer_x, d.pointer_y};
  if (d.graphics) {
    if (!d.changed) return;
    CurrentBackend().Present(d.pixels, d.palette, pointer);
    d.changed = false;
  } else if (TextChanged() || d.changed) {
    TextRender(d.text_frame);
    CurrentBackend().Present(d.text_frame, kDefaultPalette, pointer);
    d.changed = false;
  }
}

void PumpEvents(int timeout_ms) {
  Backend& backend = CurrentBackend();
  for (InputEvent ev = backend.NextEvent(timeout_ms); ev.kind != InputEvent::Kind::None;
       ev = backend.NextEvent(0)) {
    ApplyEvent(ev);
  }
}

void SetKeySink(KeySink* sink) {
  D().sink = sink;
}
bool CommandRunning() {
  return D().sink != nullptr;
}

}  // namespace krs

using krs::D;

void SetGraphicsMode(std::uint16_t /*mode: only 0x12, 640 x 480 x 16, exists*/) {
  auto& d = D();
  if (!d.exit_handler_set) {
    d.exit_handler_set = true;
    (void)std::atexit(RestoreTextMode);
  }
  d.graphics = true;
  d.pixels.fill(0);
  d.palette = krs::kDefaultPalette;
  krs::ClearCells();
  d.changed = true;
}

void RestoreTextMode() {
  auto& d = D();
  if (!d.graphics) return;
  d.graphics = false;
  krs::TextReset();
  d.column = 0;
  d.row = 0;
  d.changed = true;
}

void ClearScreen(std::uint16_t colour) {
  D().pixels.fill(static_cast<std::uint8_t>(colour & 0x0F));
  krs::ClearCells();
  D().changed = true;
}

void SetPaletteColour(std::uint16_t colour, std::uint16_t red, std::uint16_t green,
                      std::uint16_t blue) {
  if (colour > 15) return;
  D().palette[colour] =
      krs::Rgb{static_cast<std::uint8_t>(red & 63), static_cast<std::uint8_t>(green & 63),
               static_cast<std::uint8_t>(blue & 63)};
  D().changed = true;
}

void DrawLine(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
              std::uint16_t colour, DrawMode dm) {
  krs::RequireGraphics();
  // Bresenham: every pixel once, both end points included.
  int x = x1, y = y1;
  const int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
  const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    krs::Plot(x, y, colour, dm);
    if (x == x2 && y == y2) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void DrawCircle(std::int16_t x, std::int16_t y, std::int16_t r, std::uint16_t colour, DrawMode dm) {
  krs::RequireGraphics();
  // Midpoint circle: an 8-connected closed outline, so a 4-way fill from the centre stays
  // inside. Points are gathered first so that FlipPixels flips each pixel once.
  std::vector<std::pair<int, int>> points;
  int px = std::abs(r), py = 0, err = 1 - px;
  while (px >= py) {
    for (auto [a, b] : {std::pair{px, py}, {py, px}}) {
      for (int sa : {-1, 1}) {
        for (int sb : {-1, 1}) points.emplace_back(x + sa * a, y + sb * b);
      }
    }
    ++py;
    if (err < 0) {
      err += 2 * py + 1;
    } else {
      --px;
      err += 2 * (py - px) + 1;
    }
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  for (auto [a, b] : points) krs::Plot(a, b, colour, dm);
}

void FloodFill(std::int16_t x, std::int16_t y, std::uint16_t colour) {
  if (x < 0 || x >= krs::kWidth || y < 0 || y >= krs::kHeight) return;
  auto& px = D().pixels;
  const auto c = static_cast<std::uint8_t>(colour & 0x0F);
  auto at = [&](int ax, int ay) -> std::uint8_t& {
    return px[static_cast<std::size_t>(ay * krs::kWidth + ax)];
  };
  // The region is bounded by pixels of the fill colour, not by the seed's colour.
  std::vector<std::pair<int, int>> stack{{x, y}};
  while (!stack.empty()) {
    auto [sx, sy] = stack.back();
    stack.pop_back();
    if (at(sx, sy) == c) continue;
    int left = sx, right = sx;
    while (left > 0 && at(left - 1, sy) != c) --left;
    while (right < krs::kWidth - 1 && at(right + 1, sy) != c) ++right;
    for (int i = left; i <= right; ++i) at(i, sy) = c;
    for (int ny : {sy - 1, sy + 1}) {
      if (ny < 0 || ny >= krs::kHeight) continue;
      for (int i = left; i <= right; ++i) {
        if (at(i, ny) != c && (i == left || at(i - 1, ny) == c)) stack.emplace_back(i, ny);
      }
    }
  }
  D().changed = true;
}

void ResetPointer() {
  auto& d = D();
  krs::PumpEvents(0);  // presses still queued at the host are dropped with the counts
  d.pointer_level = -1;
  d.pointer_x = krs::kWidth / 2;
  d.pointer_y = krs::kHeight / 2;
  d.presses.fill(0);
  auto& backend = krs::CurrentBackend();
  backend.SetPointerShown(false);
  backend.MovePointer(d.pointer_x, d.pointer_y);
}

void ShowPointer() {
  auto& d = D();
  if (d.pointer_level < 0) ++d.pointer_level;
  if (d.pointer_level == 0) krs::CurrentBackend().SetPointerShown(true);
}

void HidePointer() {
  auto& d = D();
  if (d.pointer_level == 0) krs::CurrentBackend().SetPointerShown(false);
  --d.pointer_level;
}

void QueryPresses(PointerButton button, ButtonSet& status, std::uint16_t& count, std::int16_t& x,
                  std::int16_t& y) {
  auto& d = D();
  const auto b = static_cast<std::size_t>(button);
  krs::PumpEvents(0);
  if (d.presses[b] == 0) {
    krs::PresentIfChanged();
    krs::PumpEvents(krs::kWaitMs);
  }
  count = d.presses[b];
  x = d.press_x[b];
  y = d.press_y[b];
  d.presses[b] = 0;
  status = d.down;
}

void MoveTextCursor(std::uint16_t column, std::uint16_t row) {
  D().column = column;
  D().row = row;
}

void PutChar(char ch) {
  krs::ConsoleChar(ch, krs::kPutColour);
}

void PutText(std::string_view s) {
  for (char ch : s) {
    if (ch == '\0') break;
    PutChar(ch);
  }
}

void GetKey(char& ch) {
  auto& d = D();
  krs::PumpEvents(0);
  while (d.keys.empty()) {
    krs::PresentIfChanged();
    krs::PumpEvents(krs::kWaitMs);
  }
  ch = d.keys.front();
  d.keys.pop_front();
}

bool KeyWaiting() {
  auto& d = D();
  krs::PumpEvents(0);
  if (d.keys.empty()) {
    krs::PresentIfChanged();
    krs::PumpEvents(krs::kWaitMs);
  }
  return !d.keys.empty();
}

void krs::TextCursor(int& column, int& row) {
  column = D().column;
  row = D().row;
}
