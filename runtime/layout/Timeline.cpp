/*
 * Reads SVG animation elements into keyframes and plays them into per-frame placements and alpha
 * values for a clip. read checks one element and brings values and keyTimes to equal length, which
 * valueAt and matrixOf rely on without checking again. sample then finds the longest run, fixes
 * the frame count, charges the sample budget, and only then computes each node's track. The budget
 * counter lives in the Timeline, so clips sampled through the same object share it.
 */
#include "runtime/layout/Timeline.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/layout/SvgLimits.hpp"

namespace rt {

namespace {

using Animation = Timeline::Animation;

// u is the position within one run, from 0 to 1. With keys 0, 0.5, 1 and values 0, 10, 30, u =
// 0.75 finds key 1, is halfway to key 2 and gives 20.
std::vector<double> valueAt(const Animation& a, double u) {
  std::size_t n = a.values.size();
  if (n == 1) return a.values[0];
  // The last key at or before u, found by halving: an animation may have thousands of values.
  auto after = std::upper_bound(a.keyTimes.begin(), a.keyTimes.end(), u);
  std::size_t j = after == a.keyTimes.begin() ? 0 : static_cast<std::size_t>(after - a.keyTimes.begin()) - 1;
  if (a.discrete) return a.values[j];
  // At u = 1 the search lands on the last key, which has no successor; stepping back one makes f =
  // 1 and still gives the last value.
  j = std::min(j, n - 2);
  double t0 = a.keyTimes[j], t1 = a.keyTimes[j + 1];
  // Two equal key times would divide by zero. With keys 0, 1, 1 and u = 1 the later value is taken
  // at once.
  double f = t1 > t0 ? std::clamp((u - t0) / (t1 - t0), 0.0, 1.0) : 1;
  std::vector<double> out = a.values[j];
  const auto& next = a.values[j + 1];
  // Missing components count as 0, so a translate from "10" to "20 30" is at 15, 15 halfway.
  out.resize(std::max(out.size(), next.size()), 0);
  for (std::size_t k = 0; k < out.size(); ++k) out[k] += ((k < next.size() ? next[k] : 0) - out[k]) * f;
  return out;
}

// v has at least one number, as read has checked. A single scale value applies to both axes, while
// a single translate value leaves y alone.
Matrix matrixOf(Animation::Kind kind, const std::vector<double>& v) {
  switch (kind) {
    case Animation::Kind::Translate: return Matrix::translate(v[0], v.size() > 1 ? v[1] : 0);
    case Animation::Kind::Scale: return Matrix::scale(v[0], v.size() > 1 ? v[1] : v[0]);
    case Animation::Kind::Rotate: {
      // A centre comes as a pair, and read refuses a rotate with exactly two numbers, so size 3 is
      // the one case with a centre.
      double cx = v.size() > 2 ? v[1] : 0, cy = v.size() > 2 ? v[2] : 0;
      return Matrix::translate(-cx, -cy).then(Matrix::rotate(v[0])).then(Matrix::translate(cx, cy));
    }
    case Animation::Kind::Opacity: break;
  }
  return {};
}

}  // namespace

Animation Timeline::read(xmlNode* e) const {
  using svg::attr;
  std::string tag = svg::tagOf(e);
  // Starts as a translate that replaces, interpolates linearly and runs once; the attributes below
  // change that.
  Animation a{e, Animation::Kind::Translate, {}, {}, false, false, 0, 1};
  std::size_t arityMin = 1, arityMax = 2;
  if (tag == "animateTransform") {
    if (attr(e, "attributeName").value_or("") != "transform") _errors.fail(e, "animateTransform must animate \"transform\"");
    std::string type = attr(e, "type").value_or("translate");
    if (type == "translate") a.kind = Animation::Kind::Translate;
    else if (type == "scale") a.kind = Animation::Kind::Scale;
    else if (type == "rotate") a.kind = Animation::Kind::Rotate, arityMax = 3;
    else _errors.fail(e, "unsupported animateTransform type \"" + type + "\" (translate, rotate or scale)");
  } else if (tag == "animate") {
    auto name = attr(e, "attributeName").value_or("");
    if (name != "opacity") _errors.fail(e, "only opacity can be animated with <animate>, not \"" + name + "\"");
    a.kind = Animation::Kind::Opacity;
    arityMax = 1;
  } else {
    _errors.fail(e, "unsupported animation <" + tag + ">; use animateTransform or animate on opacity");
  }
  // Each of these would change the timing or the path in a way the sampler does not model, so the
  // element is refused, not played differently.
  for (const char* unsupported : {"by", "repeatDur", "end", "min", "max", "path", "keySplines"}) {
    if (attr(e, unsupported)) _errors.fail(e, std::string("the \"") + unsupported + "\" attribute is not supported");
  }
  if (auto begin = attr(e, "begin")) {
    auto b = svg::parseClock(*begin);
    if (!b || *b != 0) _errors.fail(e, "only animations that begin at 0 are supported");
  }
  auto durText = attr(e, "dur");
  auto dur = durText ? svg::parseClock(*durText) : std::nullopt;
  // sample divides by dur and takes remainders of it, so zero must not get through. "indefinite"
  // is no clock value and fails here too.
  if (!dur || *dur <= 0) _errors.fail(e, "an animation needs a duration (dur) above 0");
  a.dur = *dur;
  if (auto rc = attr(e, "repeatCount")) {
    if (svg::trim(*rc) == "indefinite") {
      // 0 stands for endless. It cannot clash with a written count, since counts of 0 or less are
      // refused below. Fractions are allowed: 2.5 repeats of 2 s run for 5 s.
      a.repeat = 0;
    } else {
      auto n = svg::parseNumbers(*rc);
      if (!n || n->size() != 1 || (*n)[0] <= 0) _errors.fail(e, "bad repeatCount \"" + *rc + "\"");
      a.repeat = (*n)[0];
    }
  }
  std::string calc = attr(e, "calcMode").value_or("linear");
  if (calc == "discrete") a.discrete = true;
  else if (calc != "linear") _errors.fail(e, "unsupported calcMode \"" + calc + "\" (linear or discrete)");
  a.additive = attr(e, "additive").value_or("replace") == "sum";

  std::vector<std::string> texts;
  if (auto values = attr(e, "values")) {
    texts = svg::splitList(*values);
  } else {
    auto from = attr(e, "from"), to = attr(e, "to");
    if (!to) _errors.fail(e, "an animation needs values, or from and to");
    if (from) texts.push_back(*from);
    texts.push_back(*to);
    if (!from) _errors.fail(e, "an animation without values needs from");
  }
  if (texts.empty()) _errors.fail(e, "an animation needs at least one value");
  for (const auto& t : texts) {
    auto n = svg::parseNumbers(t);
    // Components are counted per kind: opacity takes 1, translate and scale 1 or 2, rotate 1 or 3.
    if (!n || n->size() < arityMin || n->size() > arityMax || (a.kind == Animation::Kind::Rotate && n->size() == 2))
      _errors.fail(e, "bad value \"" + t + "\"");
    a.values.push_back(*n);
  }
  std::size_t count = a.values.size();
  if (auto kt = attr(e, "keyTimes")) {
    for (const auto& t : svg::splitList(*kt)) {
      auto n = svg::parseNumbers(t);
      if (!n || n->size() != 1) _errors.fail(e, "bad keyTimes \"" + *kt + "\"");
      a.keyTimes.push_back((*n)[0]);
    }
    // The size test comes first, so front() and back() are reached only with at least one key. A
    // discrete list may end before 1, because its last value holds from its key onwards.
    bool ok = a.keyTimes.size() == count && a.keyTimes.front() == 0 && (a.discrete || count == 1 || a.keyTimes.back() == 1);
    for (std::size_t i = 0; ok && i < count; ++i) {
      ok = a.keyTimes[i] >= 0 && a.keyTimes[i] <= 1 && (i == 0 || a.keyTimes[i] >= a.keyTimes[i - 1]);
    }
    if (!ok) _errors.fail(e, "keyTimes must match the values, rise from 0 and end at 1");
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      // Even spacing. Three linear values fall at 0, 1/2 and 1; three discrete ones start at 0,
      // 1/3 and 2/3, so that the last also gets a third of the run.
      a.keyTimes.push_back(count == 1 ? 0 : a.discrete ? double(i) / double(count) : double(i) / double(count - 1));
    }
  }
  return a;
}

void Timeline::sample(const xmlNode* e, Layout::Plan& clip, const std::vector<Animated>& animated, int frameGroups) {
  double longest = 0;
  const xmlNode* longestAt = e;
  for (const auto& n : animated) {
    for (const auto& a : n.animations) {
      // An endless animation counts with one run, since active() returns its dur.
      if (a.active() > longest) longest = a.active(), longestAt = a.element;
      if (a.repeat == 0) clip.loops = true;
    }
  }
  // Checked before rounding: a run of 10^300 s has no frame count.
  if (!(longest * Layout::kFrameRate <= Layout::kMaxFrames))
    _errors.fail(longestAt, "the animation runs longer than " + std::to_string(Layout::kMaxFrames) + " frames");
  // The frame limit tested above keeps the rounded product within an int. At least one frame is
  // made even when nothing is animated.
  int total = std::max({1, frameGroups, static_cast<int>(std::lround(longest * Layout::kFrameRate))});
  for (const auto& n : animated) {
    // Charged before any frame of this clip is computed, so an oversized layout stops before its
    // tracks take up memory.
    _samples += static_cast<std::size_t>(total) * n.animations.size();
    if (_samples > kMaxSamples)
      _errors.fail(n.animations.front().element->parent, "the layout's animations need more than " + std::to_string(kMaxSamples) + " samples");
  }
  for (const auto& n : animated) {
    Layout::Plan::Track track{n.child, {}};
    for (int f = 1; f <= total; ++f) {
      // A loop steps by whole frames and stops one short of the end, because frame 1 already shows
      // that moment again. Otherwise the frames are spread so that the last lands on the end: 1 s
      // over 5 frames gives 0, 0.25, 0.5, 0.75 and 1.
      double t = clip.loops ? (f - 1) / Layout::kFrameRate : total > 1 ? (f - 1) * longest / (total - 1) : 0;
      Matrix m = n.base;
      bool moved = false;
      std::optional<double> alpha;
      for (const auto& a : n.animations) {
        // A finite animation holds its last value once it has run.
        double tau = (a.repeat != 0 && t >= a.active()) ? a.dur : std::fmod(t, a.dur);
        auto v = valueAt(a, tau / a.dur);
        if (a.kind == Animation::Kind::Opacity) {
          // A later opacity animation replaces an earlier one. Without any, alpha stays empty.
          alpha = std::clamp(v[0], 0.0, 1.0) * n.alphaFactor;
          continue;
        }
        Matrix step = matrixOf(a.kind, v);
        // An additive step acts on the point before the transforms gathered so far. A replacing
        // one discards the base and the earlier steps, so the order of n.animations matters.
        m = a.additive ? step.then(m) : step;
        moved = true;
      }
      FrameProps fp;
      if (moved) {
        if (auto why = svg::checkMatrix(m.then(n.toClip)))
          _errors.fail(n.animations.front().element, "the animation at frame " + std::to_string(f) + " " + *why);
        // decompose also gives nullopt for a zero scale, so a scale that passes through 0 on a
        // frame cannot become a placement.
        auto at = svg::decompose(m.then(n.toClip));
        if (!at) _errors.fail(n.animations.front().element, "the animation skews the element at frame " + std::to_string(f));
        fp.x = at->x;
        fp.y = at->y;
        fp.scaleX = at->scaleX;
        fp.scaleY = at->scaleY;
        fp.rotation = at->rotation;
      }
      fp.alpha = alpha;
      track.perFrame.push_back(fp);
    }
    clip.tracks.push_back(std::move(track));
  }
}

}  // namespace rt
