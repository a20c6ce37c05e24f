#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runtime/core/Assets.hpp"

// Every button label of every shipped layout is readable on the face it sits on: 3:1 for large or bold
// labels, 4.5:1 for small text (WCAG AA).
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

std::optional<double> luminance(const std::string& fill) {
  if (fill.size() != 7 || fill[0] != '#') return std::nullopt;
  unsigned long rgb = std::strtoul(fill.c_str() + 1, nullptr, 16);
  auto channel = [](unsigned long c) {
    double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

struct Face {
  double x, y, width, height, luminance;
  bool holds(double px, double py) const { return px >= x && px <= x + width && py >= y && py <= y + height; }
};

double number(xmlNode* n, const char* name) { return std::atof(attr(n, name).c_str()); }

// Walks a button in drawing order, in the button's own coordinates (groups with a transform of their own
// are icons, not faces); each text is judged against the last opaque rectangle drawn under its middle.
void checkButton(xmlNode* n, std::vector<Face>& faces, const std::string& where) {
  for (xmlNode* c = n->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    std::string tag = reinterpret_cast<const char*>(c->name);
    if (tag == "g") {
      if (!attr(c, "transform").empty()) continue;
      std::vector<Face> inner = faces;  // frames of a button each sit on what came before them
      checkButton(c, inner, where);
    } else if (tag == "rect" && attr(c, "fill-opacity").empty() && attr(c, "opacity").empty()) {
      if (auto l = luminance(attr(c, "fill")))
        faces.push_back({number(c, "x"), number(c, "y"), number(c, "width"), number(c, "height"), *l});
    } else if (tag == "text") {
      auto l = luminance(attr(c, "fill"));
      if (!l) continue;
      double size = number(c, "font-size");
      double middleY = number(c, "y") - size * 0.35;
      const Face* under = nullptr;
      for (const Face& f : faces)
        if (f.holds(number(c, "x"), middleY)) under = &f;
      if (!under) continue;
      xmlChar* content = xmlNodeGetContent(c);
      std::string words = content ? reinterpret_cast<const char*>(content) : "";
      xmlFree(content);
      bool large = size >= 40 || (size >= 32 && attr(c, "font-weight") == "bold");
      double needed = large ? 3.0 : 4.5;
      EXPECT_GE(contrast(*l, under->luminance), needed) << where << ": \"" << words << "\" (" << size << " units)";
    }
  }
}

void findButtons(xmlNode* n, const std::string& file) {
  for (xmlNode* c = n->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    std::string name = label(c);
    if (name.rfind("btn", 0) == 0) {
      std::vector<Face> faces;
      checkButton(c, faces, file + " " + name);
    } else {
      findButtons(c, file);
    }
  }
}

}  // namespace

TEST(ShippedLayouts, ButtonLabelsStandOutFromTheirFaces) {
  for (const auto& asset : rt::assets::list("layouts/")) {
    if (!asset.ends_with(".svg")) continue;
    auto bytes = rt::assets::find(asset);
    ASSERT_TRUE(bytes);
    xmlDoc* doc = xmlReadMemory(reinterpret_cast<const char*>(bytes->data()), static_cast<int>(bytes->size()),
                                asset.c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << asset;
    findButtons(xmlDocGetRootElement(doc), asset);
    xmlFreeDoc(doc);
  }
}
