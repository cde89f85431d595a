// The application handle's promises to its callers on other threads.

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "fake_runtime.hpp"
#include "shell/app.hpp"

namespace brevix {
namespace {

shell::WindowConfig window_labelled(const char* label) {
    shell::WindowConfig config;
    config.label = label;
    return config;
}

TEST(AppHandle, CreationFromAWorkerSucceedsOnlyForAWindowThatWasShown) {
    auto runtime = std::make_shared<testing::FakeRuntime>();
    const shell::App app(runtime);
    const auto create = [&](const char* label) {
        return std::async(std::launch::async,
                          [&] { return app.create_webview_window(window_labelled(label)); })
            .get();
    };

    EXPECT_TRUE(create("shown"));

    // Destroyed (or the shell shut down) before the window manager showed it: no window
    // came of it, whatever the creation itself answered.
    runtime->shown_on_creation = false;
    const auto gone = create("gone");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "the window \"gone\" was gone before it was shown");
    // The creation task holds the runtime until the loop has finished with it; were the test
    // to let go of the runtime first, the task's end would destroy it on the loop's own
    // thread, which cannot wait for itself.
    runtime->drain();
}

TEST(AppHandle, AnEmptyTaskIsRefused) {
    auto runtime = std::make_shared<testing::FakeRuntime>();
    const shell::App app(runtime);
    EXPECT_FALSE(app.post(shell::Task{}));
    bool ran = false;
    EXPECT_TRUE(app.post([&] { ran = true; }));
    runtime->drain();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace brevix
