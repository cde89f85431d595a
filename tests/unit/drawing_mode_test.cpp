// The run's drawing mode: the decision over every kind of machine and switch, and the probe
// that reads render nodes as a machine's /dev/dri and sysfs lay them out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/drawing_mode.hpp"
#include "shell/gtk/drawing_mode_gtk.hpp"

namespace brevix::shell {
namespace {

namespace fs = std::filesystem;

// The order of precedence is the user's compositing-off switch, then forced compositing, then
// Mesa's software switch, then the drivers found. The first one that says something decides, so
// reordering the checks in decide_drawing breaks the rows with two switches.
TEST(DrawingMode, DecidedByTheUsersSwitchesFirstThenTheMachine) {
    using enum DrawingMode;
    const std::vector<std::string> gpu{"i915"};
    const std::vector<std::string> none{};
    struct Case {
        const char* what;
        std::vector<std::string> drivers;
        // Optional, because unset and empty differ: an empty compositing-off switch still turns
        // compositing off, with "0" as the value that turns it on, while an empty Mesa switch
        // leaves the choice to the machine.
        std::optional<std::string> engine_software, engine_compositing, mesa_software;
        DrawingMode mode;
        // True where software drawing was chosen without the user's own compositing-off switch:
        // the engine then still has to be told. If the user has set that switch, it is left alone.
        bool sets_switch;
    };
    // A driver with an empty name counts as a GPU, since just the known virtual ones are ruled
    // out; one real driver among virtual ones is enough.
    const Case cases[] = {
        {"a GPU", gpu, {}, {}, {}, composited, false},
        {"a GPU and a virtual device", {"vgem", "amdgpu"}, {}, {}, {}, composited, false},
        {"a render node whose driver is not named", {""}, {}, {}, {}, composited, false},
        {"no render node", none, {}, {}, {}, software, true},
        {"only a render node without GPU", {"vgem"}, {}, {}, {}, software, true},
        {"only virtual devices", {"vkms", "vgem"}, {}, {}, {}, software, true},
        {"Mesa forced to software", gpu, {}, {}, "1", software, true},
        {"Mesa forced, in words", gpu, {}, {}, "Yes", software, true},
        {"Mesa forced, true", gpu, {}, {}, "TRUE", software, true},
        {"Mesa switch off", gpu, {}, {}, "0", composited, false},
        {"Mesa switch not a boolean", gpu, {}, {}, "2", composited, false},
        {"Mesa switch empty", gpu, {}, {}, "", composited, false},
        {"Mesa switch off without GPU", none, {}, {}, "false", software, true},
        {"the user's compositing off", gpu, "1", {}, {}, software, false},
        {"the user's compositing off, empty", gpu, "", {}, {}, software, false},
        {"the user's compositing off, without GPU", none, "1", {}, {}, software, false},
        {"the user's compositing on without GPU", none, "0", {}, {}, composited, false},
        {"the user's compositing on beats Mesa", none, "0", {}, "1", composited, false},
        {"the user's forced compositing", none, {}, "1", {}, composited, false},
        {"forced compositing beats Mesa", gpu, {}, "1", "1", composited, false},
        {"forced compositing off", none, {}, "0", {}, software, true},
        {"compositing off beats forced compositing", gpu, "1", "1", {}, software, false},
    };
    for (const Case& c : cases) {
        const DrawingDecision decision =
            decide_drawing({c.drivers, c.engine_software, c.engine_compositing, c.mesa_software});
        EXPECT_EQ(decision.mode, c.mode) << c.what;
        EXPECT_EQ(decision.sets_engine_software_switch, c.sets_switch) << c.what;
    }
}

// Lays out a small device and sysfs tree in a temporary folder, so the probe's answer does not
// depend on the graphics hardware of the machine running the test.
class RenderNodeProbe : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so it needs a writable string, and the folder's
        // real name is known after the call.
        std::string pattern = (fs::temp_directory_path() / "brevix-dri-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(dri());
        fs::create_directories(drm());
    }
    void TearDown() override {
        // With an error code the removal does not throw, so a failed clean-up cannot fail the
        // test.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    [[nodiscard]] fs::path dri() const { return root_ / "dev-dri"; }
    [[nodiscard]] fs::path drm() const { return root_ / "class-drm"; }

    // A device node stand-in, and sysfs's link from the node to its driver when given.
    void add_node(const std::string& node, const std::optional<std::string>& driver) const {
        // An ordinary empty file will do, as the probe is expected to go by the node's name.
        std::ofstream(dri() / node) << "";
        if (driver) {
            fs::create_directories(root_ / "drivers" / *driver);
            fs::create_directories(drm() / node / "device");
            // The driver's name is the last part of the link's target: renderD128/device/driver
            // leads to drivers/i915.
            fs::create_directory_symlink(root_ / "drivers" / *driver,
                                         drm() / node / "device" / "driver");
        }
    }

    fs::path root_;
};

// The display node is left out although it has a driver, and a node without a link yields an empty
// name. The virtual "vgem" is still reported: ruling it out is left to decide_drawing.
TEST_F(RenderNodeProbe, NamesTheDriverOfEachRenderNodeAndNothingElse) {
    add_node("card0", "simpledrm");  // a display, not a renderer
    add_node("renderD128", "i915");
    add_node("renderD129", "vgem");
    add_node("renderD130", std::nullopt);
    std::vector<std::string> drivers = gtk::usable_render_node_drivers(dri(), drm());
    // Directory entries come in no fixed order, so the names are sorted before the comparison; the
    // empty one comes first.
    std::ranges::sort(drivers);
    EXPECT_EQ(drivers, (std::vector<std::string>{"", "i915", "vgem"}));
}

// An empty folder and a missing one both give an empty list and no error, which decide_drawing
// takes as a machine without GPU.
TEST_F(RenderNodeProbe, AMachineWithoutRenderNodesHasNone) {
    EXPECT_TRUE(gtk::usable_render_node_drivers(dri(), drm()).empty());
    EXPECT_TRUE(gtk::usable_render_node_drivers(root_ / "missing", drm()).empty());
}

}  // namespace
}  // namespace brevix::shell
