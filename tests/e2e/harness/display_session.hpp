#pragma once
// A real X display for end-to-end tests: Xvfb on a free display number with openbox as its
// window manager, so that placement, stacking and decorations are those of a real desktop.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace brevix::e2e {

struct DisplayOptions {
    int width = 1600;
    int height = 1000;
    int depth = 24;
    bool window_manager = true;
};

class DisplaySession {
public:
    // Starts the server and the window manager and returns once the manager has taken the
    // screen; throws std::runtime_error (with their output) when either fails to come up.
    explicit DisplaySession(DisplayOptions options = {});
    DisplaySession(const DisplaySession&) = delete;
    DisplaySession& operator=(const DisplaySession&) = delete;
    // Ends the window manager, then the server, by their process ids.
    ~DisplaySession();

    // The value for DISPLAY, e.g. ":3".
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] int width() const { return options_.width; }
    [[nodiscard]] int height() const { return options_.height; }
    [[nodiscard]] pid_t server_pid() const { return server_.pid(); }
    [[nodiscard]] pid_t window_manager_pid() const { return window_manager_.pid(); }
    // Whether the server and the window manager still run.
    [[nodiscard]] bool healthy();

private:
    void start_server();
    void start_window_manager();

    DisplayOptions options_;
    TempDir dir_{"brevix-display"};
    std::string name_;
    ChildProcess server_;
    ChildProcess window_manager_;
};

// One display for a whole test program, started before the first test and ended after the
// last. Tests that share it must not assume they are alone on it: find the windows of the
// process under test by its id.
//
//   const auto* display = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);
class DisplayEnvironment : public ::testing::Environment {
public:
    explicit DisplayEnvironment(DisplayOptions options = {}) : options_(options) {}
    void SetUp() override;
    void TearDown() override;

    // The running session; fails the calling test when it could not be started.
    static DisplaySession& session();

private:
    DisplayOptions options_;
};

}  // namespace brevix::e2e
