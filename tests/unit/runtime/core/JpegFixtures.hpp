// Small JPEGs made in the test, and the ways a hostile or a phone's file differs from them: a header
// that claims another size, one scan repeated many times, an EXIF orientation.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>
#include <libexif/exif-data.h>

namespace jpeg_fixture {

using Bytes = std::vector<std::uint8_t>;

// h rows of w pixels, each row filled by fill(row, y) with `components` samples a pixel.
inline Bytes compress(int w, int h, int components, J_COLOR_SPACE space, bool progressive,
                      const std::function<void(JSAMPLE*, int)>& fill) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(w) * static_cast<std::size_t>(components));
  while (c.next_scanline < c.image_height) {
    fill(row.data(), static_cast<int>(c.next_scanline));
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

// w x h pixels of colour(x, y) (0xRRGGBB), baseline or progressive.
inline Bytes encode(int w, int h, const std::function<std::uint32_t(int, int)>& colour, bool progressive = false) {
  return compress(w, h, 3, JCS_RGB, progressive, [&](JSAMPLE* row, int y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t rgb = colour(x, y);
      row[3 * x] = static_cast<JSAMPLE>(rgb >> 16);
      row[3 * x + 1] = static_cast<JSAMPLE>(rgb >> 8);
      row[3 * x + 2] = static_cast<JSAMPLE>(rgb);
    }
  });
}

// A whole w x h JPEG of one grey, quick to make at any size.
inline Bytes flat(int w, int h, bool progressive = false) {
  return compress(w, h, 1, JCS_GRAYSCALE, progressive, [w](JSAMPLE* row, int) { std::memset(row, 0xC0, static_cast<std::size_t>(w)); });
}

// Offset of the first marker of the given kind (0xC0 for SOF0 ...), or throws.
inline std::size_t find(const Bytes& b, std::initializer_list<std::uint8_t> kinds, bool last = false) {
  std::size_t found = 0;
  for (std::size_t i = 2; i + 1 < b.size(); ++i) {
    if (b[i] != 0xFF) continue;
    for (auto k : kinds) {
      if (b[i + 1] != k) continue;
      if (!last) return i;
      found = i;
    }
  }
  if (found == 0) throw std::runtime_error("fixture has no such marker");
  return found;
}

// The same data under a header that claims w x h.
inline Bytes claimingSize(Bytes b, int w, int h) {
  std::size_t sof = find(b, {0xC0, 0xC2});
  b[sof + 5] = static_cast<std::uint8_t>(h >> 8);
  b[sof + 6] = static_cast<std::uint8_t>(h);
  b[sof + 7] = static_cast<std::uint8_t>(w >> 8);
  b[sof + 8] = static_cast<std::uint8_t>(w);
  return b;
}

// A progressive JPEG whose last scan comes `times` more times before the end.
inline Bytes withRepeatedLastScan(const Bytes& b, int times) {
  std::size_t sos = find(b, {0xDA}, true);
  std::size_t eoi = b.size() - 2;
  Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(eoi));
  for (int i = 0; i < times; ++i) out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(sos), b.begin() + static_cast<std::ptrdiff_t>(eoi));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// An EXIF block with the orientation tag, as a phone writes it, right after the start marker.
inline Bytes withOrientation(const Bytes& b, int orientation) {
  ExifData* exif = exif_data_new();
  exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
  ExifEntry* entry = exif_entry_new();
  exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
  exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
  exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
  exif_entry_unref(entry);
  unsigned char* block = nullptr;
  unsigned int size = 0;
  exif_data_save_data(exif, &block, &size);
  exif_data_unref(exif);
  Bytes out{0xFF, 0xD8, 0xFF, 0xE1, static_cast<std::uint8_t>((size + 2) >> 8), static_cast<std::uint8_t>(size + 2)};
  out.insert(out.end(), block, block + size);
  out.insert(out.end(), b.begin() + 2, b.end());
  std::free(block);
  return out;
}

// A test card: white, with a red square in the top-left corner.
inline std::uint32_t markedCorner(int x, int y) { return x < 16 && y < 16 ? 0xFF0000 : 0xFFFFFF; }

}  // namespace jpeg_fixture
