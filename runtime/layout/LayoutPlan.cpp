/*
 * Builds live display nodes from a plan, depth first, so children are complete before their clip
 * takes them. The frames, always and tracks lists point into children by index, and an index must
 * stay below children.size(). Each call makes new nodes, though Art nodes receive the plan's own
 * ArtworkSource pointer.
 */
#include "runtime/layout/LayoutPlan.hpp"

namespace rt {

NodePtr Layout::Plan::build() const {
  NodePtr node;
  switch (kind) {
    case Kind::Art: node = std::make_shared<Artwork>(art); break;
    case Kind::Text: {
      auto f = std::make_shared<TextField>(text.type);
      f->setTextFormat(text.format);
      if (text.fixedBox) f->setBox(text.box);
      else f->setAnchor(text.anchor);
      f->setPadding(text.padding);
      if (text.background || text.border) f->setBackground(text.background, text.border, text.radius);
      f->setText(text.text);
      node = f;
      break;
    }
    case Kind::Clip: {
      auto clip = std::make_shared<Clip>();
      std::vector<NodePtr> kids;
      kids.reserve(children.size());
      for (const auto& c : children) kids.push_back(c.build());
      if (frames.empty()) {
        for (auto& k : kids) clip->addChild(k);
      } else {
        std::vector<std::vector<NodePtr>> shown;
        for (const auto& list : frames) {
          // An index listed in several frames puts the same node in each: with frames 0,1 and 0,
          // both show node 0.
          shown.emplace_back();
          for (auto i : list) shown.back().push_back(kids[i]);
        }
        clip->setFrameChildren(std::move(shown));
        for (auto i : always) clip->addChild(kids[i]);
      }
      for (const auto& t : tracks) clip->addTrack(kids[t.child], t.perFrame);
      // Child placement was set inside c.build(), so starting frame 1 here comes after it.
      if (!tracks.empty()) {
        clip->setLoops(loops);
        clip->gotoAndPlay(1);
      }
      node = clip;
      break;
    }
  }
  node->name = name;
  node->setPosition(at.x, at.y);
  node->setScale(at.scaleX, at.scaleY);
  node->setRotation(at.rotation);
  node->setAlpha(alpha);
  node->setVisible(visible);
  return node;
}

}  // namespace rt
