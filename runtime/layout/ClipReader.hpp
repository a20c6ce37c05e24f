#pragma once
#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "runtime/layout/ArtworkWriter.hpp"
#include "runtime/layout/LayoutPlan.hpp"
#include "runtime/layout/SvgElement.hpp"
#include "runtime/layout/Timeline.hpp"

namespace rt {

// Reads a checked SVG document (an <svg> root, see SvgSafety) into the plan of its root clip: named elements
// become nodes placed by their own transform, named groups clips, "frame N" groups frames,
// unnamed drawing between them artwork pieces; layers and unnamed groups are see-through.
class ClipReader {
 public:
  ClipReader(xmlDoc* doc, const svg::Errors& errors) : _doc(doc), _errors(errors), _timeline(errors) {}

  // The root clip, and the design space from the root's viewBox (or width and height).
  void read(Layout::Plan& root, double& width, double& height);
  // The artwork pieces of everything read.
  const std::vector<std::shared_ptr<ArtworkSource>>& artwork() const { return _writer->pieces(); }

 private:
  using Wrapper = ArtworkWriter::Wrapper;

  // Where the walk through a clip's elements is.
  struct Ctx {
    Layout::Plan* clip;
    Matrix toClip;  // from the walked element's coordinates to the clip's own
    std::vector<Wrapper> wrappers;
    std::size_t localFrom;  // wrappers from here keep their transforms
    double alpha = 1;
    bool hidden = false;
    int frame = 0;
    std::vector<Timeline::Animated>* animated;
    std::set<int>* frameNumbers;
  };

  std::optional<int> frameNumber(const xmlNode* e) const;
  bool isNodeElement(const xmlNode* e) const;
  bool holdsNodes(const xmlNode* e) const;

  void buildClip(xmlNode* e, Layout::Plan& clip, std::vector<Wrapper> wrappers, Matrix toClip, std::size_t localFrom);
  void walk(xmlNode* parent, Ctx& ctx, bool parentIsNode);
  void enterGroup(xmlNode* e, const Ctx& ctx);
  void enterFrame(xmlNode* e, const Ctx& ctx, int n);
  void addNode(xmlNode* e, Ctx& ctx);

  xmlDoc* _doc;
  const svg::Errors& _errors;
  Timeline _timeline;
  std::optional<ArtworkWriter> _writer;
};

}  // namespace rt
