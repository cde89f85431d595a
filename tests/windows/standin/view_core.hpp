#pragma once
// What a controller and its web view share: the controller's number, its child window and
// the state both must see.

#include <memory>

#include "standin/surface.hpp"

namespace brevix::standin {

struct ViewCore {
    int id = 0;
    std::unique_ptr<Surface> surface;
    bool closed = false;
    bool allow_external_drop = true;
    bool first_navigation_completed = false;
};

}  // namespace brevix::standin
