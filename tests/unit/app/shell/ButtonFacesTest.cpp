#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "abstract/Screen.hpp"
#include "runtime/core/Assets.hpp"

// Every button of every shipped layout, at rest and pressed (Screen's tint over the whole button):
// its labels readable on the face they sit on, 3:1 for large or bold labels, 4.5:1 for small text
// (WCAG AA), and its coloured faces still of their own colour family when the tint takes the blue out.
namespace {

std::string attr(xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}

std::string label(xmlNode* n) {
  xmlChar* v = xmlGetNsProp(n, reinterpret_cast<const xmlChar*>("label"),
                            reinterpret_cast<const xmlChar*>("http://www.inkscape.org/namespaces/inkscape"));
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}

std::optional<unsigned> rgbOf(const std::string& fill) {
  if (fill.size() != 7 || fill[0] != '#') return std::nullopt;
  return static_cast<unsigned>(std::strtoul(fill.c_str() + 1, nullptr, 16));
}

unsigned pressed(unsigned rgb) { return Screen::MOUSE_OVER_COLOR.applyTo(0xFF000000u | rgb) & 0xFFFFFFu; }

double luminance(unsigned rgb) {
  auto channel = [](unsigned c) {
    double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
}

double contrast(unsigned a, unsigned b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Hsv {
  double hue, saturation;
};
Hsv hsv(unsigned rgb) {
  double r = ((rgb >> 16) & 0xFF) / 255.0, g = ((rgb >> 8) & 0xFF) / 255.0, b = (rgb & 0xFF) / 255.0;
  double hi = std::max({r, g, b}), lo = std::min({r, g, b}), d = hi - lo;
  double h = 0;
  if (d > 0) {
    if (hi == r) h = std::fmod((g - b) / d + 6, 6);
    else if (hi == g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
  }
  return {h * 60, hi > 0 ? d / hi : 0};
}

double hueDistance(double a, double b) {
  double d = std::fabs(a - b);
  return std::min(d, 360 - d);
}

std::string hex(unsigned rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", rgb);
  return text;
}

// A solid shape drawn by the button itself (not by one of its icons).
struct Face {
  double x, y, width, height;
  unsigned rgb;
  bool holds(double px, double py) const { return px >= x && px <= x + width && py >= y && py <= y + height; }
};

double number(xmlNode* n, const char* name) { return std::atof(attr(n, name).c_str()); }

bool opaque(xmlNode* n) { return attr(n, "fill-opacity").empty() && attr(n, "opacity").empty(); }

struct Walk {
  std::vector<Face> rects;   // what labels sit on, in drawing order
  std::vector<Face> shapes;  // rectangles, circles and ellipses: the button's faces and rims
};

// Walks a button in drawing order, in the button's own coordinates (groups with a transform of their own
// are icons, not faces); each text is judged against the last opaque rectangle drawn under its middle,
// as drawn and as pressed.
void checkButton(xmlNode* n, Walk& walk, const std::string& where) {
  for (xmlNode* c = n->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    std::string tag = reinterpret_cast<const char*>(c->name);
    auto fill = rgbOf(attr(c, "fill"));
    if (tag == "g") {
      if (!attr(c, "transform").empty()) continue;
      Walk inner{walk.rects, {}};  // frames of a button each sit on what came before them
      checkButton(c, inner, where);
      walk.shapes.insert(walk.shapes.end(), inner.shapes.begin(), inner.shapes.end());
    } else if (tag == "rect" && opaque(c) && fill) {
      Face f{number(c, "x"), number(c, "y"), number(c, "width"), number(c, "height"), *fill};
      walk.rects.push_back(f);
      walk.shapes.push_back(f);
    } else if ((tag == "circle" || tag == "ellipse") && opaque(c) && fill) {
      double rx = tag == "circle" ? number(c, "r") : number(c, "rx");
      double ry = tag == "circle" ? number(c, "r") : number(c, "ry");
      walk.shapes.push_back({number(c, "cx") - rx, number(c, "cy") - ry, 2 * rx, 2 * ry, *fill});
    } else if (tag == "text" && fill) {
      double size = number(c, "font-size");
      double middleY = number(c, "y") - size * 0.35;
      const Face* under = nullptr;
      for (const Face& f : walk.rects)
        if (f.holds(number(c, "x"), middleY)) under = &f;
      if (!under) continue;
      xmlChar* content = xmlNodeGetContent(c);
      std::string words = content ? reinterpret_cast<const char*>(content) : "";
      xmlFree(content);
      bool large = size >= 40 || (size >= 32 && attr(c, "font-weight") == "bold");
      double needed = large ? 3.0 : 4.5;
      EXPECT_GE(contrast(*fill, under->rgb), needed) << where << ": \"" << words << "\" (" << size << " units)";
      EXPECT_GE(contrast(pressed(*fill), pressed(under->rgb)), needed)
          << where << " pressed: \"" << words << "\" " << hex(pressed(*fill)) << " on " << hex(pressed(under->rgb));
    }
  }
}

// The tint keeps red, takes 57 from green and all blue: only faces already warm keep their family.
// Whites and pale tints turn golden, which is the tint's own pressed look. Small shapes are details.
void checkFaceColours(const Walk& walk, const std::string& where) {
  double largest = 0;
  for (const Face& f : walk.shapes) largest = std::max(largest, f.width * f.height);
  for (const Face& f : walk.shapes) {
    if (f.width * f.height < largest / 4) continue;
    Hsv rest = hsv(f.rgb), down = hsv(pressed(f.rgb));
    if (rest.saturation < 0.2) continue;
    EXPECT_LE(hueDistance(rest.hue, down.hue), 20.0)
        << where << ": face " << hex(f.rgb) << " (hue " << rest.hue << ") turns " << hex(pressed(f.rgb)) << " (hue "
        << down.hue << ") when pressed";
  }
}

int findButtons(xmlNode* n, const std::string& file) {
  int found = 0;
  for (xmlNode* c = n->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    std::string name = label(c);
    if (name.rfind("btn", 0) == 0) {
      Walk walk;
      checkButton(c, walk, file + " " + name);
      checkFaceColours(walk, file + " " + name);
      EXPECT_FALSE(walk.shapes.empty()) << file << " " << name << " draws no face of its own";
      ++found;
    } else {
      found += findButtons(c, file);
    }
  }
  return found;
}

}  // namespace

TEST(ShippedLayouts, ButtonsReadWellAtRestAndPressed) {
  int buttons = 0;
  for (const auto& asset : rt::assets::list("layouts/")) {
    if (!asset.ends_with(".svg")) continue;
    auto bytes = rt::assets::find(asset);
    ASSERT_TRUE(bytes);
    xmlDoc* doc = xmlReadMemory(reinterpret_cast<const char*>(bytes->data()), static_cast<int>(bytes->size()),
                                asset.c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << asset;
    buttons += findButtons(xmlDocGetRootElement(doc), asset);
    xmlFreeDoc(doc);
  }
  EXPECT_GT(buttons, 0);
}

// The rule the faces are held to, on colours whose pressed look is known.
TEST(ButtonFaces, TheTintKeepsWarmFacesInTheirFamilyAndPullsCoolOnesAway) {
  struct Case {
    unsigned face;
    bool keepsFamily;
  };
  const std::vector<Case> cases = {
      {0xCC4631, true},   // coral: deep red
      {0xCF6A32, true},   // tangerine: red-orange
      {0xFFD23F, true},   // sunny yellow: orange
      {0x1B76AE, false},  // sky blue: olive
      {0x23845F, false},  // mint: olive
      {0x7C56D6, false},  // lilac: brown
  };
  for (const auto& c : cases)
    EXPECT_EQ(hueDistance(hsv(c.face).hue, hsv(pressed(c.face)).hue) <= 20.0, c.keepsFamily) << hex(c.face);
  EXPECT_EQ(pressed(0xFFFFFF), 0xFFC600u);
}
