// Text fields: any UTF-8 text (a stored user name, a layout's text) is measured and drawn. The
// first byte picks the field's kind: input or static, password or not, fixed box or not.
#include <cairo.h>

#include "runtime/core/Image.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/text/TextField.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = (rt::setLogSink([](const std::string&) {}), true);
  (void)quiet;
  if (size == 0) return 0;
  std::uint8_t kind = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  rt::TextField field(kind & 1 ? rt::TextField::Type::Input : rt::TextField::Type::Static);
  field.setDisplayAsPassword(kind & 2);
  if (kind & 4) field.setBox({0, 0, 120, 30});
  if (!field.setText(text)) return 0;
  field.textWidth();
  field.onFocusIn();
  field.setSelection(kind >> 3, field.length());
  static rt::Image image(128, 32, true, 0xFFFFFFFF);
  cairo_t* cr = cairo_create(image.surface());
  field.drawContent(cr, rt::DrawContext{});
  cairo_destroy(cr);
  field.onTextInput("x");
  field.onKeyDown("Backspace");
  return 0;
}
