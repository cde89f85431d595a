#pragma once
// The stand-in DLL's own module handle, for its window classes.

#include <windows.h>

namespace brevix::standin {

HINSTANCE module_instance();

}  // namespace brevix::standin
