/*
 * Lays monitors over the root window of a display, moves the pointer, and then counts the active
 * monitors to learn whether the server took the layout. The requests that set monitors bring no
 * reply of their own, so that final count decides success. Each failing path writes its reason
 * through `why` first, and the unique_ptr closes the connection on every return.
 */
#include "fit/monitors.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace brevix::e2e {

bool set_monitors(const std::string& display_name, const std::vector<Rect>& monitors,
                  int pointer_x, int pointer_y, std::string* why) {
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(
        XOpenDisplay(display_name.c_str()), &XCloseDisplay);
    if (!display) {
        *why = "the display cannot be opened";
        return false;
    }
    Display* x = display.get();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // The version is folded into one number: 1.5 gives 105 and passes, 1.4 gives 104 and is
    // refused.
    if (!XRRQueryExtension(x, &event_base, &error_base) || !XRRQueryVersion(x, &major, &minor) ||
        major * 100 + minor < 105) {
        *why = "the X server has no RandR 1.5, which monitors of one screen need";
        return false;
    }
    const Window root = DefaultRootWindow(x);
    // The server's own monitor, that of its one output, gives way to a monitor that claims
    // the output: the first one here.
    RROutput output = None;
    if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, root)) {
        if (resources->noutput > 0) {
            output = resources->outputs[0];
        }
        XRRFreeScreenResources(resources);
    }
    int index = 0;
    for (const Rect& area : monitors) {
        const bool claims_output = index == 0 && output != None;
        // The second argument is the number of output slots allocated, so outputs[0] may be
        // written only when one was asked for.
        XRRMonitorInfo* monitor = XRRAllocateMonitor(x, claims_output ? 1 : 0);
        if (claims_output) {
            monitor->outputs[0] = output;
        }
        monitor->name = XInternAtom(x, ("monitor-" + std::to_string(index)).c_str(), False);
        monitor->primary = index == 0 ? True : False;
        monitor->x = area.x;
        monitor->y = area.y;
        monitor->width = area.width;
        monitor->height = area.height;
        // An inch is 25.4 mm, hence 254 / 960 mm per dot: a width of 1920 gives 508 mm.
        monitor->mwidth = area.width * 254 / 960;  // 96 dots to the inch
        monitor->mheight = area.height * 254 / 960;
        XRRSetMonitor(x, root, monitor);
        XRRFreeMonitors(monitor);
        ++index;
    }
    XWarpPointer(x, None, root, 0, 0, 0, 0, pointer_x, pointer_y);
    // Waits until the server has handled everything queued above.
    XSync(x, False);
    int count = 0;
    XRRMonitorInfo* set = XRRGetMonitors(x, root, True, &count);
    XRRFreeMonitors(set);
    if (count != static_cast<int>(monitors.size())) {
        *why = "the X server did not take the monitors (it reports " + std::to_string(count) + ")";
        return false;
    }
    return true;
}

}  // namespace brevix::e2e
