#pragma once
#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "runtime/layout/SvgElement.hpp"

// A layout comes from a file that anyone could have edited: reading it must not reach outside it
// (no network, no DTD, no entities, no scripts, no outside files) nor ask more of the renderer than
// a drawing needs (see SvgLimits). Each check throws std::runtime_error naming the element.
namespace rt::svg {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Well-formed XML from the bytes alone, without entity declarations.
DocPtr readXml(std::span<const std::uint8_t> bytes, const std::string& source);

// No forbidden elements, event handlers, @import, or references (href, url()) outside the document,
// in `first`, its siblings and everything they hold.
void checkSafe(const xmlNode* first, const Errors& errors);

// The bounds of SvgLimits, for the tree under `root`: transforms as they add up, style sheets, font
// sizes, turbulence, and the numbers of all path data together.
void checkLimits(const xmlNode* root, const Errors& errors);

}  // namespace rt::svg
