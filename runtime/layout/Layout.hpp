#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runtime/display/Node.hpp"

namespace rt {

class ArtworkSource;

// A layout: an SVG document drawn in an editor, read once into a plan of named nodes, artwork,
// text fields, frames and timelines. Every instantiate() makes a fresh tree in its first state.
//
// - Instance names are inkscape:label; a named element's own transform places its node.
// - Unnamed drawing between named elements becomes Artwork nodes; layers are transparent.
// - A named group of groups labelled "frame 1", "frame 2", ... is a clip with that many frames.
// - <animateTransform> / <animate attributeName="opacity"> are sampled into per-frame tracks at
//   20 fps, at most kMaxFrames; such a clip starts playing, and loops when an animation repeats
//   indefinitely.
// - A txt <text> is a static text field; a txt group of a <rect> (the box) and a <text> (format
//   and first text) is a field with a fixed box, an input field when data-input="true".
// A bad document throws std::runtime_error naming the file and the element (label or id, line);
// so does one that asks more of the renderer than a drawing needs (see SvgLimits).
class Layout {
 public:
  static constexpr double kFrameRate = 20;
  static constexpr int kMaxFrames = 6000;  // five minutes

  // "login" reads the embedded asset "layouts/login.svg"; parsed on first use, then kept.
  static std::shared_ptr<const Layout> load(const std::string& name);
  // A document from bytes; `source` names it in errors.
  static std::shared_ptr<const Layout> parse(std::span<const std::uint8_t> bytes, const std::string& source);
  static std::shared_ptr<const Layout> parse(const std::string& text, const std::string& source);

  ClipPtr instantiate() const;

  // Artwork is read by librsvg when first shown; this reads all of it now and throws
  // std::runtime_error naming the file and element of the first piece librsvg refuses.
  void loadArtwork() const;

  const std::string& source() const { return _source; }
  // The design space: the root's viewBox (or width and height).
  double width() const { return _width; }
  double height() const { return _height; }

  struct Plan;
  ~Layout();

 private:
  Layout() = default;
  std::string _source;
  double _width = 0, _height = 0;
  std::unique_ptr<Plan> _root;
  std::vector<std::shared_ptr<ArtworkSource>> _artwork;
};

}  // namespace rt
