/*
 * Turns SVG bytes into a shared, read-only Layout and stamps display trees out of it. load() finds
 * the embedded asset and hands it to parse(), which checks the document before ClipReader fills
 * the root plan, the size and the artwork list. instantiate() then builds a new tree from that
 * plan at each call.
 */
#include "runtime/layout/Layout.hpp"

#include <map>
#include <stdexcept>

#include "runtime/core/Assets.hpp"
#include "runtime/layout/ClipReader.hpp"
#include "runtime/layout/LayoutPlan.hpp"
#include "runtime/layout/SvgSafety.hpp"

namespace rt {

// Defined here because unique_ptr needs the complete Plan to delete it.
Layout::~Layout() = default;

std::shared_ptr<const Layout> Layout::parse(std::span<const std::uint8_t> bytes, const std::string& source) {
  svg::DocPtr doc = svg::readXml(bytes, source);
  svg::Errors errors(source);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !svg::isSvg(root) || svg::tagOf(root) != "svg") errors.fail(root, "the document is not an SVG drawing");
  svg::checkSafe(root, errors);
  svg::checkLimits(root, errors);

  std::shared_ptr<Layout> layout(new Layout());
  layout->_source = source;
  layout->_root = std::make_unique<Plan>();
  ClipReader reader(doc.get(), errors);
  reader.read(*layout->_root, layout->_width, layout->_height);
  layout->_artwork = reader.artwork();
  return layout;
}

std::shared_ptr<const Layout> Layout::parse(const std::string& text, const std::string& source) {
  return parse(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), source);
}

std::shared_ptr<const Layout> Layout::load(const std::string& name) {
  static std::map<std::string, std::shared_ptr<const Layout>> parsed;
  auto it = parsed.find(name);
  if (it != parsed.end()) return it->second;
  std::string asset = "layouts/" + name + ".svg";
  auto bytes = assets::find(asset);
  if (!bytes) throw std::runtime_error(asset + ": no such layout");
  auto layout = parse(*bytes, asset);
  // A parse that throws stores nothing, so the next call for that name tries again.
  parsed.emplace(name, layout);
  return layout;
}

void Layout::loadArtwork() const {
  for (const auto& a : _artwork) a->load();
}

// The unchecked cast holds while the root plan keeps its default kind, Clip.
ClipPtr Layout::instantiate() const { return std::static_pointer_cast<Clip>(_root->build()); }

}  // namespace rt
