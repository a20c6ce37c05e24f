#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/layout/Artwork.hpp"
#include "runtime/layout/Layout.hpp"
#include "runtime/layout/SvgValues.hpp"
#include "runtime/text/TextField.hpp"

namespace rt {

// What a layout's document was read into: one entry per node, made into a fresh tree by build().
struct Layout::Plan {
  enum class Kind { Clip, Art, Text };
  Kind kind = Kind::Clip;
  std::string name;
  svg::Placement at;
  double alpha = 1;
  bool visible = true;
  int frame = 0;  // 0: on every frame of its clip; N: on frame N only

  std::shared_ptr<ArtworkSource> art;

  struct Text {
    TextField::Type type = TextField::Type::Static;
    TextFormat format;
    std::string text;
    bool fixedBox = false;
    Rect box;
    Point anchor;
    double padding = 2;
    std::optional<std::uint32_t> background, border;
    double radius = 0;
  } text;

  std::vector<Plan> children;
  std::vector<std::vector<std::size_t>> frames;  // children each frame shows; empty: no frames
  std::vector<std::size_t> always;               // children above the frames, on every frame
  struct Track {
    std::size_t child;
    std::vector<FrameProps> perFrame;
  };
  std::vector<Track> tracks;
  bool loops = false;

  // The node this plan describes, in its first state; an animated clip starts playing.
  NodePtr build() const;
};

}  // namespace rt
