#pragma once
#include <cairo.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "runtime/core/Image.hpp"
#include "runtime/display/Node.hpp"
#include "runtime/layout/Layout.hpp"

namespace layout_test {

inline std::string fixturePath(const std::string& name) {
  return std::string(QUILLABY_SOURCE_DIR) + "/tests/fixtures/layouts/" + name;
}

inline std::shared_ptr<const rt::Layout> fixture(const std::string& name) {
  std::ifstream in(fixturePath(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return rt::Layout::parse(s.str(), "tests/fixtures/layouts/" + name);
}

// A layout document around `body`, in a 200-unit square unless told otherwise.
inline std::string doc(const std::string& body, const std::string& rootAttrs = R"svg(viewBox="0 0 200 200")svg") {
  return R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" )svg" +
         rootAttrs + ">\n" + body + "\n</svg>";
}

// The message a document fails with; empty when it loads.
inline std::string loadError(const std::string& text, const std::string& source = "bad.svg") {
  try {
    rt::Layout::parse(text, source);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// A minimal walk of the tree with cairo (transforms, opacity, visibility), enough to see what a
// layout draws without the stage's renderer.
inline void drawTree(cairo_t* cr, const rt::Node& n) {
  if (!n.visible() || n.isMask()) return;
  cairo_save(cr);
  rt::Matrix m = n.localMatrix();
  cairo_matrix_t cm{m.a, m.b, m.c, m.d, m.tx, m.ty};
  cairo_transform(cr, &cm);
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  rt::DrawContext ctx;
  ctx.deviceScale = std::sqrt(std::abs(ctm.xx * ctm.yy - ctm.xy * ctm.yx));
  bool group = n.alpha() < 1;
  if (group) cairo_push_group(cr);
  n.drawContent(cr, ctx);
  if (n.isContainer()) {
    for (const auto& c : static_cast<const rt::Container&>(n).children()) drawTree(cr, *c);
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, n.alpha());
  }
  cairo_restore(cr);
}

inline std::shared_ptr<rt::Image> render(const rt::Node& root, int w, int h, double scale = 1) {
  auto img = std::make_shared<rt::Image>(w, h, true, 0xFFFFFFFF);
  cairo_t* cr = cairo_create(img->surface());
  cairo_scale(cr, scale, scale);
  drawTree(cr, root);
  cairo_destroy(cr);
  img->markDirty();
  return img;
}

}  // namespace layout_test
