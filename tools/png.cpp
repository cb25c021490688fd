/*
 * Turns a palette-indexed framebuffer into RGB bytes in memory, paints the pointer over them when
 * shown, then passes the rows of the chosen area to libpng. The whole frame is converted even for
 * a small area, so pointer and area share the frame's coordinates. A false result can leave an
 * incomplete file behind.
 */
#include "tools/png.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace krs {

bool SavePng(const std::string& path, const Pixels& pixels, const Palette& palette,
             const PointerView& pointer, const Area& area) {
  // Tested before the file is opened, so a bad area leaves an existing file untouched.
  if (area.x < 0 || area.y < 0 || area.width <= 0 || area.height <= 0 ||
      area.x + area.width > kWidth || area.y + area.height > kHeight) {
    return false;
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth * kHeight * 3));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Rgb c = palette[pixels[i]];
    rgb[i * 3] = To8Bit(c.r);
    rgb[i * 3 + 1] = To8Bit(c.g);
    rgb[i * 3 + 2] = To8Bit(c.b);
  }
  if (pointer.shown) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; kArrow[static_cast<std::size_t>(y)][x] != '\0'; ++x) {
        const char c = kArrow[static_cast<std::size_t>(y)][x];
        const int px = pointer.x + x, py = pointer.y + y;
        if (c == ' ' || px >= kWidth || py >= kHeight) continue;
        const std::uint8_t v = c == 'X' ? 0 : 255;
        std::uint8_t* p = &rgb[static_cast<std::size_t>((py * kWidth + px) * 3)];
        p[0] = p[1] = p[2] = v;
      }
    }
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng reports errors by jumping back here. rgb and file are built earlier, so this return
  // still frees the one and closes the other.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(area.width),
               static_cast<png_uint_32>(area.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = area.y; y < area.y + area.height; ++y) {
    // Starts area.x pixels into the frame's row, at three bytes a pixel; libpng reads area.width
    // pixels from there, as the header declares.
    png_write_row(png, &rgb[static_cast<std::size_t>((y * kWidth + area.x) * 3)]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace krs
