#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app/abstract/Screen.hpp"
#include "runtime/core/Assets.hpp"

// Every button of every shipped layout, at rest and pressed (Screen's tint over the whole button):
// its labels readable on the face they sit on, 3:1 for large or bold labels, 4.5:1 for small text
// (WCAG AA), and its coloured faces still of their own colour family when the tint takes the blue out.
// Every text of every popup (titles on their coloured headers, messages, captions) is held to the same
// two ratios against what is drawn under it.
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

// The box around a path's points (control points included) when it is drawn in absolute commands only.
std::optional<Face> pathBox(const std::string& d, unsigned rgb) {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  char command = 0;
  std::vector<double> args;
  auto point = [&](double x, double y) {
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  };
  double lastX = 0, lastY = 0;
  auto flush = [&]() -> bool {
    std::size_t step = command == 'A' ? 7 : command == 'H' || command == 'V' ? 1 : 2;
    for (std::size_t i = 0; i + step <= args.size(); i += step) {
      if (command == 'H') lastX = args[i];
      else if (command == 'V') lastY = args[i];
      else lastX = args[i + step - 2], lastY = args[i + step - 1];
      point(lastX, lastY);
    }
    args.clear();
    return true;
  };
  for (std::size_t i = 0; i < d.size();) {
    char c = d[i];
    if (std::isalpha(static_cast<unsigned char>(c))) {
      if (std::islower(static_cast<unsigned char>(c)) && c != 'z') return std::nullopt;
      flush();
      command = c;
      ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.') {
      char* end = nullptr;
      args.push_back(std::strtod(d.c_str() + i, &end));
      i = static_cast<std::size_t>(end - d.c_str());
    } else {
      ++i;
    }
  }
  flush();
  if (x1 < x0) return std::nullopt;
  return Face{x0, y0, x1 - x0, y1 - y0, rgb};
}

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

std::pair<double, double> translation(const std::string& transform) {
  double x = 0, y = 0;
  if (std::sscanf(transform.c_str(), "translate(%lf,%lf)", &x, &y) < 1) return {0, 0};
  return {x, y};
}

// Walks a popup in drawing order, in the card's coordinates (translated groups moved into place, other
// transforms left out); each text is judged against the last opaque shape whose box holds its middle.
// Buttons are judged above.
int checkTexts(xmlNode* n, std::vector<Face>& under, double dx, double dy, const std::string& where) {
  int texts = 0;
  for (xmlNode* c = n->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    std::string tag = reinterpret_cast<const char*>(c->name);
    auto fill = rgbOf(attr(c, "fill"));
    if (tag == "g") {
      if (label(c).rfind("btn", 0) == 0) continue;
      std::string transform = attr(c, "transform");
      if (!transform.empty() && transform.rfind("translate(", 0) != 0) continue;
      auto [tx, ty] = translation(transform);
      std::vector<Face> inner = under;  // frames of a popup each sit on what came before them
      texts += checkTexts(c, inner, dx + tx, dy + ty, where);
      continue;
    }
    if (!fill || !opaque(c)) {
      if (tag != "text") continue;
    }
    if (tag == "rect") {
      under.push_back({dx + number(c, "x"), dy + number(c, "y"), number(c, "width"), number(c, "height"), *fill});
    } else if (tag == "circle" || tag == "ellipse") {
      double rx = tag == "circle" ? number(c, "r") : number(c, "rx");
      double ry = tag == "circle" ? number(c, "r") : number(c, "ry");
      under.push_back({dx + number(c, "cx") - rx, dy + number(c, "cy") - ry, 2 * rx, 2 * ry, *fill});
    } else if (tag == "path") {
      if (auto box = pathBox(attr(c, "d"), *fill)) under.push_back({box->x + dx, box->y + dy, box->width, box->height, *fill});
    } else if (tag == "text" && fill) {
      double size = number(c, "font-size");
      // A text field's own translation places it (its x and y are then 0).
      auto [ox, oy] = translation(attr(c, "transform"));
      double x = dx + ox + number(c, "x"), middleY = dy + oy + number(c, "y") - size * 0.35;
      const Face* behind = nullptr;
      for (const Face& f : under)
        if (f.holds(x, middleY)) behind = &f;
      xmlChar* content = xmlNodeGetContent(c);
      std::string words = content ? reinterpret_cast<const char*>(content) : "";
      xmlFree(content);
      EXPECT_NE(behind, nullptr) << where << ": nothing found under \"" << words << "\"";
      if (!behind) continue;
      bool large = size >= 40 || (size >= 32 && attr(c, "font-weight") == "bold");
      EXPECT_GE(contrast(*fill, behind->rgb), large ? 3.0 : 4.5)
          << where << ": \"" << words << "\" (" << size << " units) " << hex(*fill) << " on " << hex(behind->rgb);
      ++texts;
    }
  }
  return texts;
}

xmlDoc* readLayout(const std::string& asset) {
  auto bytes = rt::assets::find(asset);
  if (!bytes) return nullptr;
  return xmlReadMemory(reinterpret_cast<const char*>(bytes->data()), static_cast<int>(bytes->size()), asset.c_str(),
                       nullptr, XML_PARSE_NONET);
}

}  // namespace

TEST(ShippedLayouts, PopupTitlesAndMessagesReadWellOnWhatIsBehindThem) {
  int popups = 0;
  for (const auto& asset : rt::assets::list("layouts/popup_")) {
    if (!asset.ends_with(".svg")) continue;
    xmlDoc* doc = readLayout(asset);
    ASSERT_NE(doc, nullptr) << asset;
    std::vector<Face> under;
    EXPECT_GT(checkTexts(xmlDocGetRootElement(doc), under, 0, 0, asset), 0) << asset << " has a title";
    xmlFreeDoc(doc);
    ++popups;
  }
  EXPECT_GT(popups, 10);
}

TEST(ShippedLayouts, ButtonsReadWellAtRestAndPressed) {
  int buttons = 0;
  for (const auto& asset : rt::assets::list("layouts/")) {
    if (!asset.ends_with(".svg")) continue;
    xmlDoc* doc = readLayout(asset);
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
