// The plumbing both toolkits' window shells share: the task queue and its wakes, what waits
// on a window, and the check of the configured icon.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/task_queue.hpp"
#include "shell/web_window_runtime.hpp"
#include "shell/window_waiters.hpp"

namespace brevix {
namespace {

// A loop that counts its wakes and can refuse them, as a full message queue does.
struct CountingLoop {
    // Counts only the wakes the loop accepted; a refused one returns before the increment.
    int wakes = 0;
    bool refuse = false;
    // The callback holds this object's address, so a loop must stay where it was built. Its result
    // tells the queue whether the wake got through.
    shell::TaskQueue queue{[this] {
        if (refuse) {
            return false;
        }
        ++wakes;
        return true;
    }};

    // What the loop does for one wake.
    void dispatch(std::vector<int>& ran, bool stopping = false) {
        // An empty task means there is nothing to run, either because none waits or because the
        // loop is stopping.
        if (shell::Task task = queue.take_next(stopping)) {
            task();
        } else {
            ran.push_back(-1);  // a wake that found nothing to run
        }
    }
};

TEST(TaskQueue, OneWakeIsOutstandingWhileTasksWaitAndTheyRunInOrder) {
    CountingLoop loop;
    std::vector<int> ran;
    for (int index = 0; index < 3; ++index) {
        ASSERT_TRUE(loop.queue.post([&ran, index] { ran.push_back(index); }));
    }
    // The first post asked for the wake; the two after it found one outstanding and relied on it.
    EXPECT_EQ(loop.wakes, 1);
    // Each dispatch runs one task and asks for the next while more wait; the last asks for
    // nothing, and the next post wakes the loop again.
    loop.dispatch(ran);
    EXPECT_EQ(loop.wakes, 2);
    loop.dispatch(ran);
    loop.dispatch(ran);
    // Three dispatches added only two wakes, since the third took the last task and left nothing
    // to ask for.
    EXPECT_EQ(loop.wakes, 3);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    ASSERT_TRUE(loop.queue.post([&ran] { ran.push_back(3); }));
    EXPECT_EQ(loop.wakes, 4);
    loop.dispatch(ran);
    EXPECT_EQ(ran.back(), 3);
}

TEST(TaskQueue, ATaskPostedWhileRunningGetsAWakeOfItsOwn) {
    CountingLoop loop;
    std::vector<int> ran;
    ASSERT_TRUE(loop.queue.post([&] {
        ran.push_back(0);
        // The outer task has already left the queue when it runs, so no wake is outstanding and
        // this post has to ask for one, taking the count from 1 to 2.
        EXPECT_TRUE(loop.queue.post([&] { ran.push_back(1); }));
    }));
    loop.dispatch(ran);
    EXPECT_EQ(loop.wakes, 2);
    loop.dispatch(ran);
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
}

TEST(TaskQueue, ARefusedWakeLeavesTheTasksForTheNextPost) {
    CountingLoop loop;
    std::vector<int> ran;
    loop.refuse = true;
    // The post succeeds even though the wake is refused: true says that the task is queued, not
    // that the loop was woken.
    ASSERT_TRUE(loop.queue.post([&] { ran.push_back(0); }));
    EXPECT_EQ(loop.wakes, 0);
    loop.refuse = false;
    ASSERT_TRUE(loop.queue.post([&] { ran.push_back(1); }));
    // One accepted wake now stands for two tasks. The first dispatch takes the older one and asks
    // again for the other, so the refusal changes neither their number nor their order.
    EXPECT_EQ(loop.wakes, 1);
    loop.dispatch(ran);
    loop.dispatch(ran);
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
}

TEST(TaskQueue, AnEndingLoopRunsNothingAndAClosedQueueDropsAndRefuses) {
    CountingLoop loop;
    std::vector<int> ran;
    // An empty task is refused at the post, because take_next uses one to say that nothing is to
    // be run.
    EXPECT_FALSE(loop.queue.post(shell::Task{}));
    std::promise<void> never_run;
    auto waiting = never_run.get_future();
    // The task becomes the only owner of the promise, so the future shows whether the task was run
    // or destroyed.
    ASSERT_TRUE(loop.queue.post([&ran, promise = std::move(never_run)]() mutable {
        ran.push_back(0);
        promise.set_value();
    }));
    loop.dispatch(ran, /*stopping=*/true);
    EXPECT_EQ(ran, (std::vector<int>{-1}));

    loop.queue.close();
    // Destroyed unrun: whoever waits on it learns so.
    EXPECT_THROW(waiting.get(), std::future_error);
    EXPECT_FALSE(loop.queue.post([&] { ran.push_back(1); }));
    loop.dispatch(ran);
    EXPECT_EQ(ran, (std::vector<int>{-1, -1}));
}

TEST(TaskQueue, PostsFromManyThreadsAllRun) {
    // Atomic because the wake callback can run on the posting threads while the loop below reads
    // the count.
    std::atomic<int> wakes{0};
    shell::TaskQueue queue([&] {
        ++wakes;
        return true;
    });
    constexpr int threads = 4;
    constexpr int per_thread = 500;
    std::atomic<int> ran{0};
    std::atomic<int> posted_threads{0};
    // Declared after the queue and the counters, so the threads are joined before anything they
    // refer to is destroyed.
    std::vector<std::jthread> posters;
    for (int thread = 0; thread < threads; ++thread) {
        posters.emplace_back([&] {
            for (int index = 0; index < per_thread; ++index) {
                EXPECT_TRUE(queue.post([&] { ++ran; }));
            }
            ++posted_threads;
        });
    }
    // The loop: one take for each wake it has been given.
    int taken_wakes = 0;
    // The finished threads are read before the wakes. Once all four have finished, their wakes are
    // already counted, so the second comparison can't miss a late one; in the opposite order it
    // could.
    while (posted_threads.load() < threads || taken_wakes < wakes.load()) {
        if (taken_wakes < wakes.load()) {
            ++taken_wakes;
            if (shell::Task task = queue.take_next(false)) {
                task();
            }
        } else {
            std::this_thread::yield();
        }
    }
    // A lost wake would end the loop with tasks still queued, and the sum would fall short of 4 *
    // 500 = 2000.
    EXPECT_EQ(ran.load(), threads * per_thread);
}

TEST(PageWaiters, ScriptsAndAnnouncementsWaitForTheLoadAndGoScriptsFirst) {
    shell::PageWaiters page;
    std::vector<std::string> done;
    const auto run_script = [&](std::string script) { done.push_back("script " + script); };
    const auto announce = [&](std::string text) { done.push_back("say " + text); };

    // Asked for before both scripts, yet delivered after them: the kind decides first, then the
    // order of asking.
    EXPECT_FALSE(page.announcement_now("a"));
    EXPECT_FALSE(page.script_now("1"));
    EXPECT_FALSE(page.script_now("2"));
    page.page_has_loaded(run_script, announce);
    EXPECT_EQ(done, (std::vector<std::string>{"script 1", "script 2", "say a"}));

    // On a loaded page the script is handed back for the caller to run and isn't kept, which is
    // why it never appears in the list.
    EXPECT_EQ(page.script_now("3"), "3");
    page.page_unloaded();
    EXPECT_FALSE(page.script_now("4"));
    done.clear();
    page.page_has_loaded(run_script, announce);
    // Only the script asked for since the unload runs; what the first load delivered isn't
    // repeated.
    EXPECT_EQ(done, (std::vector<std::string>{"script 4"}));
}

TEST(ShownWaiters, EveryWaiterRunsOnceEvenAfterOneThrows) {
    shell::ShownWaiters waiters;
    std::vector<std::string> seen;
    waiters.add([&](bool shown) { seen.push_back(shown ? "first shown" : "first gone"); });
    waiters.add([](bool) { throw std::runtime_error("listener broke"); });
    // Not a std::exception, so it has no message and is reported with a fixed text.
    waiters.add([](bool) { throw 7; });
    waiters.add([&](bool shown) { seen.push_back(shown ? "last shown" : "last gone"); });
    std::vector<std::string> failures;
    // Copies the text, since the pointer may belong to an exception that is gone once its handler
    // ends.
    const auto failed = [&](const char* what) { failures.emplace_back(what); };

    waiters.run(false, failed);
    EXPECT_EQ(seen, (std::vector<std::string>{"first gone", "last gone"}));
    EXPECT_EQ(failures, (std::vector<std::string>{"listener broke", "an unknown exception"}));
    EXPECT_TRUE(waiters.empty());
    // The first run used up the waiters, so this one calls nobody and the list keeps its two
    // entries.
    waiters.run(true, failed);
    EXPECT_EQ(seen.size(), 2U);
}

TEST(WindowIcon, TheConfiguredPixelsMustFillTheirSize) {
    constexpr std::uint32_t too_wide = 16385;
    // Sized for the largest case, 16385 * 4 = 65540 bytes; the other cases view the start of it.
    const std::vector<std::uint8_t> pixels(std::size_t{too_wide} * 4, 0xff);
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        std::size_t bytes;
        std::optional<bool> given;  // nothing: refused
    };
    const Case cases[] = {
        {0, 0, 0, false},  // no icon configured
        {2, 2, 16, true},
        {1, 4, 16, true},
        {2, 2, 15, std::nullopt},  // a byte short
        {0, 4, 16, std::nullopt},  // pixels without a width
        {2, 2, 0, std::nullopt},   // a size without pixels
        // Pixels that fill a side beyond any icon.
        {too_wide, 1, std::size_t{too_wide} * 4, std::nullopt},
    };
    for (const Case& test : cases) {
        const shell::RgbaImage image{test.width, test.height,
                                     std::span(pixels).first(test.bytes)};
        const auto given = shell::window_icon_given(image);
        SCOPED_TRACE(std::to_string(test.width) + "x" + std::to_string(test.height));
        // Asks whether an answer is expected at all, not whether it is true: the 0x0 case holds
        // false and belongs in this branch.
        if (test.given) {
            ASSERT_TRUE(given) << given.error().message;
            EXPECT_EQ(*given, *test.given);
        } else {
            ASSERT_FALSE(given);
            // The refusal names the size and the bytes it was given, for example 2x2 and 15 bytes.
            // The 16385x1 case gets the same text although its bytes match its size exactly.
            EXPECT_EQ(given.error().message, "the default window icon is not " +
                                                 std::to_string(test.width) + "x" +
                                                 std::to_string(test.height) + " RGBA pixels (" +
                                                 std::to_string(test.bytes) + " bytes)");
        }
    }
}

}  // namespace
}  // namespace brevix
