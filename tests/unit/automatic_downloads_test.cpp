// Which downloads a page may start without asking.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/automatic_downloads.hpp"

namespace brevix::shell {
namespace {

using namespace std::chrono_literals;

// Two allowances decide each verdict: the page has one download of its own, and a recent click
// pays for one more. In the case where a click counts once, the click pays at 100ms, the page's
// own allowance pays at 200ms, and at 300ms nothing is left, so the user is asked.
TEST(AutomaticDownloadRule, APageDownloadsOnceByItselfThenTheUserIsAsked) {
    // Each step: a gesture (the user clicks) or a download, at a moment after the page's load.
    struct Step {
        bool gesture;
        std::chrono::milliseconds at;
        // Click steps leave this at its default, and the loop does not look at it for them.
        DownloadVerdict expected = DownloadVerdict::save;  // for a download
    };
    const auto click = [](std::chrono::milliseconds at) { return Step{true, at}; };
    const auto download = [](std::chrono::milliseconds at, DownloadVerdict expected) {
        return Step{false, at, expected};
    };
    using enum DownloadVerdict;
    // The click's reach is pinned from both sides. A click at 1s still covers a download at 6s,
    // exactly five seconds later. A click at 0ms no longer covers one at 10s: that download uses
    // up the page's own allowance, which is why the one at 11s is asked about.
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"the first download by itself is saved, the next are asked about",
         {download(0ms, save), download(300ms, ask), download(600ms, ask)}},
        {"downloads the user clicked for are saved, however many",
         {click(0ms), download(100ms, save), click(1000ms), download(1100ms, save), click(2000ms),
          download(2100ms, save)}},
        {"a click counts for one download, not for those that follow it",
         {click(0ms), download(100ms, save), download(200ms, save), download(300ms, ask)}},
        {"a click long ago counts for nothing",
         {click(0ms), download(10s, save), download(11s, ask)}},
        {"a click on the page after the question lets one more through",
         {download(0ms, save), download(100ms, ask), click(5s), download(5100ms, save),
          download(5200ms, ask)}},
        {"the gesture's last moment still counts",
         {download(0ms, save), click(1s), download(6s, save)}},
    };
    for (const auto& c : cases) {
        // A new rule for each case, because allowances spent in one would change the verdicts of
        // the next.
        AutomaticDownloadRule rule;
        // The rule is handed its times, so the clock's zero point serves as the page's load and no
        // test has to wait.
        const AutomaticDownloadRule::Clock::time_point load{};
        for (std::size_t index = 0; index < c.steps.size(); ++index) {
            const Step& step = c.steps[index];
            if (step.gesture) {
                rule.user_gesture(load + step.at);
            } else {
                EXPECT_EQ(rule.download_started(load + step.at), step.expected)
                    << c.what << ", step " << index;
            }
        }
    }
}

// Separate rules take the two answers, since each answer settles everything that follows on its
// rule.
TEST(AutomaticDownloadRule, TheUsersAnswerHoldsForTheRestOfThePage) {
    const AutomaticDownloadRule::Clock::time_point load{};
    AutomaticDownloadRule allowed;
    EXPECT_EQ(allowed.download_started(load), DownloadVerdict::save);
    EXPECT_EQ(allowed.download_started(load + 1ms), DownloadVerdict::ask);
    allowed.allow_all();
    // No click comes between these downloads and the page's own allowance is already spent, so
    // only the user's answer can let them through.
    for (int i = 2; i < 30; ++i) {
        EXPECT_EQ(allowed.download_started(load + std::chrono::milliseconds(i)), DownloadVerdict::save);
    }

    AutomaticDownloadRule refused;
    EXPECT_EQ(refused.download_started(load), DownloadVerdict::save);
    refused.refuse_all();
    refused.user_gesture(load + 1s);  // refused is refused, clicked for or not
    // The click is only 100ms old and would have paid for this download had the user not refused.
    EXPECT_EQ(refused.download_started(load + 1100ms), DownloadVerdict::refuse);
}

}  // namespace
}  // namespace brevix::shell
