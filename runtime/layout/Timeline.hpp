#pragma once
#include <libxml/tree.h>

#include <cstddef>
#include <vector>

#include "runtime/layout/LayoutPlan.hpp"
#include "runtime/layout/SvgElement.hpp"

namespace rt {

// A layout's timeline animation: SVG's <animateTransform> and <animate attributeName="opacity">,
// read as keyframes and sampled into a clip's per-frame tracks at the stage frame rate.
class Timeline {
 public:
  // An animation element read into keyframes.
  struct Animation {
    xmlNode* element;
    enum class Kind { Translate, Rotate, Scale, Opacity } kind;
    std::vector<std::vector<double>> values;
    std::vector<double> keyTimes;
    bool discrete = false;
    bool additive = false;
    double dur = 0;
    double repeat = 1;  // 0: indefinitely
    double active() const { return repeat == 0 ? dur : dur * repeat; }
  };

  // The animations of one node, for the clip that holds it.
  struct Animated {
    std::size_t child;
    Matrix toClip;
    Matrix base;
    double alphaFactor;
    std::vector<Animation> animations;
  };

  explicit Timeline(const svg::Errors& errors) : _errors(errors) {}

  // Throws for what the sampler cannot play as a browser would (another begin, paths, splines, ...).
  Animation read(xmlNode* e) const;

  // Fills the clip's tracks and loops. A clip whose animation repeats indefinitely loops over one
  // run of the longest; otherwise its first and last frames show the first and last values. The
  // frame count is the longest run times Layout::kFrameRate, and no fewer than its frame groups.
  void sample(const xmlNode* clipElement, Layout::Plan& clip, const std::vector<Animated>& animated, int frameGroups);

  // Per-frame samples of every animation of a layout: what sampling costs, and at most what it
  // keeps (about 100 bytes each).
  static constexpr std::size_t kMaxSamples = 200000;

 private:
  const svg::Errors& _errors;
  std::size_t _samples = 0;
};

}  // namespace rt
