#pragma once
#include <libxml/tree.h>

#include "runtime/layout/LayoutPlan.hpp"
#include "runtime/layout/SvgElement.hpp"

namespace rt {

// A txt element into a text-field plan. A <text> is a static field anchored at its x and y; a
// group of a <rect> (the box: size, fill, stroke, corner radius) and a <text> (format and first
// text) is a field with a fixed box, an input field when data-input="true". The format is the
// text's own style (family, size, weight, fill, anchor); lines are Inkscape's line tspans.
void readTextField(xmlNode* e, Layout::Plan& plan, const svg::Errors& errors);

}  // namespace rt
