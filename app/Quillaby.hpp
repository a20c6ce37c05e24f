#pragma once
#include <memory>

#include "runtime/display/Node.hpp"
#include "runtime/display/Stage.hpp"

// The entry object: the app's root display container. Hosts make it with create(), which puts it
// on the stage and starts the app.
class Quillaby : public rt::Container {
 public:
  static std::shared_ptr<Quillaby> create(rt::Stage& stage);
  // Ends the run: drops the app's managers and takes the container off the stage.
  static void shutdown();
};
