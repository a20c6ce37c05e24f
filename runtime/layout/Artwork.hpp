#pragma once
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/Image.hpp"
#include "runtime/display/Dimming.hpp"
#include "runtime/display/Node.hpp"

typedef struct _RsvgHandle RsvgHandle;

namespace rt {

// Vector drawing from a standalone SVG document, shared by every node that shows it. librsvg reads
// and measures it on first need (a screen shows few of its clips' frames at a time). Rasters are kept per scale step: the raster is drawn at the next step at or above the scale
// asked for (steps of 2^(1/3), about 1.26×, through 1, 2 and 0.5), so a zoom re-rasterises a few
// times and never shows a raster enlarged.
class ArtworkSource {
 public:
  // width × height is the viewport that percentages in the drawing refer to.
  ArtworkSource(std::string svg, std::string context, double width, double height);
  ~ArtworkSource();
  ArtworkSource(const ArtworkSource&) = delete;
  ArtworkSource& operator=(const ArtworkSource&) = delete;

  // Reads the drawing now; throws std::runtime_error (starting with the context) when librsvg
  // refuses it. Later uses of a refused drawing show nothing.
  void load();
  bool loaded() const { return _state != State::Pending; }

  // The ink rectangle in the artwork's own units.
  const Rect& bounds();

  struct Raster {
    std::shared_ptr<Image> image;
    double scale;   // pixels per unit
    int originX;    // the image's top-left, in pixels of that scale
    int originY;
  };
  // The raster for an on-screen scale; made on first need.
  const Raster& raster(double deviceScale);
  // How many rasters have been drawn so far (for checking the cache).
  int rasterisations() const { return _rasterisations; }

  static constexpr double kScaleStep = 1.2599210498948732;  // 2^(1/3)
  static constexpr int kMaxRasterSide = 8192;

 private:
  bool ready();

  enum class State { Pending, Ready, Failed };
  State _state = State::Pending;
  std::string _svg;
  std::string _context;
  RsvgHandle* _handle = nullptr;
  Rect _viewport;
  Rect _bounds;
  std::vector<Raster> _cache;  // most recent first
  int _rasterisations = 0;
};

// A node that shows a piece of a layout's unnamed drawing.
class Artwork : public Node {
 public:
  explicit Artwork(std::shared_ptr<ArtworkSource> source) : _source(std::move(source)) {}
  const std::shared_ptr<ArtworkSource>& source() const { return _source; }

  Rect contentBounds() const override { return _source->bounds(); }
  void drawContent(cairo_t* cr, const DrawContext& ctx) const override;
  bool drawsOwnAlpha() const override { return true; }
  bool drawsInBands() const override { return true; }
  bool drawsDimmed() const override { return true; }
  // Only where the drawing has ink: transparent pixels do not catch.
  bool hitContent(Point local) const override;

 private:
  std::shared_ptr<ArtworkSource> _source;
  mutable double _lastScale = 1;
  mutable ArtworkSource::Raster _prepared{};  // the raster the last preparation chose
  mutable DimmedCopy _dimmed;  // of that raster, while the piece is dimmed
};

}  // namespace rt
