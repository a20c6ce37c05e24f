#pragma once
#include <functional>
#include <memory>

#include "runtime/core/Image.hpp"
#include "runtime/display/Stage.hpp"

namespace hosts {

// The video encoder's real-time picture: the stage drawn as it is now. The encoder copies the
// pixels inside the call, so the stage's own picture is lent without a copy.
inline std::function<rt::ImagePtr()> stageFrameSource(rt::Stage& stage) {
  return [&stage] {
    const rt::Image& picture = stage.render();
    return rt::ImagePtr(std::shared_ptr<void>(), const_cast<rt::Image*>(&picture));
  };
}

}  // namespace hosts
