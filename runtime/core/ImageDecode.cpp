// Decoding pictures that come from outside: sizes are checked against the budget from the headers,
// before any pixel memory is taken, and nothing a file can do ends in an abort.
#include <cairo.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "runtime/core/Image.hpp"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>

namespace rt {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool fitsBudget(std::int64_t w, std::int64_t h) {
  return w > 0 && h > 0 && w <= Image::kMaxSide && h <= Image::kMaxSide && w * h <= Image::kMaxDecodedPixels;
}

cairo_surface_t* newSurface(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_destroy(s);
  return nullptr;
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// ---- PNG: cairo decodes; its IHDR is checked first, since cairo takes the whole picture at once.

struct PngReader {
  Bytes bytes;
  std::size_t pos = 0;
  static cairo_status_t read(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    if (length > r->bytes.size() - r->pos) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes.data() + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
  }
};

ImagePtr decodePng(Bytes bytes, std::string& why) {
  if (bytes.size() < 33 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
    why = "PNG has no header";
    return nullptr;
  }
  std::int64_t w = be32(bytes.data() + 16), h = be32(bytes.data() + 20);
  if (!fitsBudget(w, h)) {
    why = "PNG of " + std::to_string(w) + "x" + std::to_string(h) + " is too large";
    return nullptr;
  }
  PngReader reader{bytes};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(&PngReader::read, &reader);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
    // cairo hands back RGB24 for opaque PNGs: redraw it as ARGB32.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      cairo_surface_t* argb = newSurface(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
      if (argb) {
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        return Image::adopt(argb, true);
      }
      why = "PNG cannot be held in memory";
    } else {
      why = "PNG does not decode";
    }
    cairo_surface_destroy(s);
    return nullptr;
  }
  return Image::adopt(s, true);
}

// ---- JPEG: libjpeg directly, for its scaled decoding, its scan count and its memory manager.

struct JpegJob {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  std::string why;
  bool created = false;
  cairo_surface_t* surface = nullptr;
  std::unique_ptr<JSAMPLE[]> cmykRow;

  ~JpegJob() {
    if (created) jpeg_destroy_decompress(&cinfo);
    if (surface) cairo_surface_destroy(surface);
  }
  // Set why first, in a statement of its own, so that no temporary is alive across the jump.
  [[noreturn]] void bail() { std::longjmp(jump, 1); }
  static JpegJob& of(j_common_ptr c) { return *static_cast<JpegJob*>(c->client_data); }
};

void onJpegError(j_common_ptr c) {
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
  JpegJob& job = JpegJob::of(c);
  job.why = std::string("JPEG does not decode: ") + text;
  job.bail();
}

// libjpeg fills what a file lacks with grey and says so only in a warning: a photo cut short or
// with damaged data is refused rather than shown half grey. Warnings about a complete picture (a
// stray scan, bytes between markers, an unknown revision) leave it shown.
void onJpegMessage(j_common_ptr c, int level) {
  if (level != -1) return;
  const char* why = nullptr;
  switch (c->err->msg_code) {
    case JWRN_JPEG_EOF: why = "JPEG is cut short"; break;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL: why = "JPEG data is damaged"; break;
    default: return;
  }
  JpegJob& job = JpegJob::of(c);
  job.why = why;
  job.bail();
}

void onJpegProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number <= Image::kMaxJpegScans) return;
  JpegJob& job = JpegJob::of(c);
  job.why = "JPEG has more than " + std::to_string(Image::kMaxJpegScans) + " scans";
  job.bail();
}

// What libjpeg keeps for the whole picture when its data comes in several scans: every DCT block.
std::int64_t coefficientBytes(const jpeg_decompress_struct& cinfo) {
  if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo))) return 0;
  std::int64_t total = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& comp = cinfo.comp_info[i];
    total += std::int64_t{comp.width_in_blocks} * comp.height_in_blocks * static_cast<std::int64_t>(sizeof(JBLOCK));
  }
  return total;
}

int exifOrientation(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    ExifData* exif = exif_data_new_from_data(m->data, m->data_length);
    if (!exif) return 1;
    int orientation = 1;
    if (ExifEntry* e = exif_data_get_entry(exif, EXIF_TAG_ORIENTATION);
        e && e->format == EXIF_FORMAT_SHORT && e->components == 1 && e->size >= 2) {
      orientation = exif_get_short(e->data, exif_data_get_byte_order(exif));
    }
    exif_data_unref(exif);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
  }
  return 1;
}

// Fills job.surface; returns the EXIF orientation (1 when none was asked for or found).
int runJpeg(JpegJob& job, Bytes bytes, bool wantOrientation) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  cinfo.err = jpeg_std_error(&job.err);
  job.err.error_exit = onJpegError;
  job.err.emit_message = onJpegMessage;
  jpeg_create_decompress(&cinfo);
  job.created = true;
  cinfo.client_data = &job;
  cinfo.mem->max_memory_to_use = Image::kDecodeMemoryBudget;
  job.progress.progress_monitor = onJpegProgress;
  cinfo.progress = &job.progress;
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (wantOrientation) jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  // The saved markers live in the image's pool, which finishing the decode frees.
  int orientation = wantOrientation ? exifOrientation(cinfo) : 1;

  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  cinfo.dct_method = JDCT_ISLOW;
  // The largest of libjpeg's n/8 scales at which the picture fits the budget.
  int scale = 8;
  for (; scale >= 1; --scale) {
    cinfo.scale_num = static_cast<unsigned>(scale);
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);
    if (fitsBudget(cinfo.output_width, cinfo.output_height)) break;
  }
  char size[32];  // plain memory: a jump out of libjpeg below leaves nothing to destroy here
  std::snprintf(size, sizeof size, "%ux%u", cinfo.image_width, cinfo.image_height);
  if (scale == 0) {
    job.why = std::string("JPEG of ") + size + " is too large";
    job.bail();
  }
  std::int64_t memory = coefficientBytes(cinfo) + std::int64_t{cinfo.output_width} * cinfo.output_height * 4;
  if (memory > Image::kDecodeMemoryBudget) {
    job.why = std::string("JPEG of ") + size + " needs too much memory to decode";
    job.bail();
  }

  int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
  job.surface = newSurface(w, h);
  if (cmyk) job.cmykRow.reset(new (std::nothrow) JSAMPLE[static_cast<std::size_t>(w) * 4]);
  if (!job.surface || (cmyk && !job.cmykRow)) {
    job.why = "JPEG cannot be held in memory";
    job.bail();
  }

  jpeg_start_decompress(&cinfo);
  unsigned char* data = cairo_image_surface_get_data(job.surface);
  int stride = cairo_image_surface_get_stride(job.surface);
  while (cinfo.output_scanline < cinfo.output_height) {
    unsigned char* row = data + static_cast<std::size_t>(cinfo.output_scanline) * stride;
    JSAMPROW target = cmyk ? job.cmykRow.get() : row;
    jpeg_read_scanlines(&cinfo, &target, 1);
    if (!cmyk) continue;
    // Adobe's CMYK JPEGs store the inks inverted.
    auto* out = reinterpret_cast<std::uint32_t*>(row);
    for (int x = 0; x < w; ++x) {
      const JSAMPLE* p = job.cmykRow.get() + 4 * x;
      std::uint32_t k = p[3];
      out[x] = 0xFF000000u | (p[0] * k / 255) << 16 | (p[1] * k / 255) << 8 | (p[2] * k / 255);
    }
  }
  jpeg_finish_decompress(&cinfo);
  return orientation;
}

// Null when the turned copy cannot be held in memory.
ImagePtr upright(const ImagePtr& src, int orientation) {
  if (orientation == 1) return src;
  try {
    return src->oriented(orientation);
  } catch (const std::exception&) {
    return nullptr;
  }
}

ImagePtr decodeJpeg(Bytes bytes, bool wantOrientation, std::string& why) {
  // On the heap and made before setjmp: a longjmp out of libjpeg finds it whole.
  auto job = std::make_unique<JpegJob>();
  int orientation = 1;
  if (setjmp(job->jump) == 0) {
    orientation = runJpeg(*job, bytes, wantOrientation);
  } else {
    why = job->why;
    return nullptr;
  }
  ImagePtr image = Image::adopt(std::exchange(job->surface, nullptr), false);
  image->markDirty();
  job.reset();
  ImagePtr turned = upright(image, orientation);
  if (!turned) why = "JPEG cannot be held in memory";
  return turned;
}

}  // namespace

std::shared_ptr<Image> Image::decode(std::span<const std::uint8_t> bytes, std::string* error) {
  return decode(bytes, DecodeOptions{}, error);
}

std::shared_ptr<Image> Image::decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options,
                                     std::string* error) {
  std::string why;
  ImagePtr image;
  try {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
      image = decodePng(bytes, why);
    } else if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
      image = decodeJpeg(bytes, options.applyExifOrientation, why);
    } else {
      why = "not a JPEG or PNG image";
    }
  } catch (const std::bad_alloc&) {
    why = "picture cannot be held in memory";
    image = nullptr;
  }
  if (!image && error) *error = why;
  return image;
}

}  // namespace rt
