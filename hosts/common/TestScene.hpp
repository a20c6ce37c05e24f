#pragma once
#include <memory>

#include "runtime/display/Stage.hpp"

namespace hosts {

// A test card the hosts show in place of the app: every input path leaves a mark on it.
//   btnColor  a button that turns from orange to blue and back at each click
//   btnTurn   turns the stage to landscape and back
//   txtName   an input field
//   mcPhoto   follows pan and zoom gestures
//   mcMarker  a red dot that jumps to every press
//   mcLife    a dot: green from the start, grey while the app is inactive, teal once it is back
// It is fitted to the screen like the app's design space (697 x 1239, portrait) and refits when the
// stage turns. Added to the stage; returned so the caller keeps it.
std::shared_ptr<rt::Container> addTestScene(rt::Stage& stage);

}  // namespace hosts
