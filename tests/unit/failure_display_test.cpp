/*
 * Checks how a failed start is reported: a diagnostic line on standard error, a script that
 * replaces the splash's content, an announcement, and after a pause an exit with code 1. The first
 * tests take the text functions one by one, with the escaping of markup, quotes and broken UTF-8.
 * The last two run the whole report against a runtime that records what it is asked to do. Those
 * records are read through the runtime's inspect call, since the report may be running on another
 * thread.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "fake_runtime.hpp"
#include "platform/standard_streams.hpp"
#include "product/splash/failure_display.hpp"
#include "product/user_texts.hpp"

namespace brevix {
namespace {

using namespace std::chrono_literals;
using platform::diagnostic_line;
using platform::write_diagnostic;

// The message lands inside a single-quoted script string that is then parsed as markup, so it
// passes two parsers and must be escaped for both. The double quotes of the style attribute need
// no escape there.
constexpr std::string_view script_head =
    "document.body.innerHTML = '<div style=\"font-family:sans-serif;padding:2em;"
    "text-align:center\">";
constexpr std::string_view script_tail = "</div>'";

TEST(FailureDisplay, MainWindowMessageGivesTheExactLineAndScript) {
    const auto message = texts::main_window_failed;
    const auto line = diagnostic_line(message);
    EXPECT_EQ(line,
              "[brevix] \xE7\x84\xA1\xE6\xB3\x95\xE5\xBB\xBA\xE7\xAB\x8B\xE4\xB8\xBB"
              "\xE8\xA6\x96\xE7\xAA\x97\xE3\x80\x82\n");
    // Nine bytes of prefix, eight characters of three bytes and the line break: 9 + 24 + 1 = 34.
    EXPECT_EQ(line.size(), 34u);

    const auto script = display_script(message);
    EXPECT_EQ(script, std::string(script_head) + "無法建立主視窗。" + std::string(script_tail));
    EXPECT_EQ(script_head.size(), 93u);
    // The head's 93 bytes, the message's 24 and the tail's 7.
    EXPECT_EQ(script.size(), 124u);
}

// The product's own messages hold nothing that needs escaping, so escaping must give them back
// byte for byte, also with a system error text appended.
TEST(FailureDisplay, EveryUserTextStandsUnchanged) {
    for (const std::string& message :
         {std::string(texts::backend_missing), std::string(texts::backend_not_ready),
          std::string(texts::main_window_failed),
          std::string(texts::backend_start_failed_prefix) +
              "No such file or directory (os error 2)",
          std::string(texts::backend_start_failed_prefix) +
              "\xE5\xAD\x98\xE5\x8F\x96\xE8\xA2\xAB\xE6\x8B\x92\xE3\x80\x82 (os error 5)"}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(escape_for_display(message), message);
        EXPECT_EQ(display_script(message),
                  std::string(script_head) + message + std::string(script_tail));
        EXPECT_EQ(diagnostic_line(message), "[brevix] " + message + "\n");
    }
}

TEST(FailureDisplay, EscapesForTheMarkupAndTheStringLiteral) {
    // An ampersand is escaped even where it already begins an entity, so "&lt;" is shown as those
    // four characters. U+2028 and U+2029 are escaped because older script engines end a line at
    // them, even within a string. The text with a zero byte gives its length, since a view made
    // from the bare literal would stop before that byte.
    const struct {
        std::string_view message;
        std::string_view escaped;
    } cases[] = {
        {"can't", "can\\'t"},
        {"''", "\\'\\'"},
        {"say \"hi\"", "say \"hi\""},  // the literal is single-quoted, the quote is text
        {"C:\\velmar\\backend", "C:\\\\velmar\\\\backend"},
        {"\\'", "\\\\\\'"},  // an escaped apostrophe must not close the literal
        {"one\ntwo", "one\\ntwo"},
        {"one\r\ntwo\r", "one&#13;\\ntwo&#13;"},  // markup would read CR LF as LF
        {"tab\there", "tab\\x09here"},
        {std::string_view("nul\0", 4), "nul\uFFFD"},  // markup would drop it
        {"\x1B\x7F", "\\x1B\x7F"},
        {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"</div>'", "&lt;/div&gt;\\'"},
        {"&lt; & &amp;", "&amp;lt; &amp; &amp;amp;"},
        {"${x}`", "${x}`"},
    };
    for (const auto& [message, escaped] : cases) {
        // Prints control characters in escaped form, so a failing row can be told from the others.
        SCOPED_TRACE(::testing::PrintToString(std::string(message)));
        EXPECT_EQ(escape_for_display(message), escaped);
    }
}

TEST(FailureDisplay, KeepsUtf8WholeAndReplacesBrokenSequences) {
    // A cut-off sequence counts once, so E2 80 gives one U+FFFD and the apostrophe after it is
    // still escaped. Where the second byte can never follow the first, as in E0 80 AF, each byte
    // is replaced by itself, giving three.
    const struct {
        std::string_view message;
        std::string_view escaped;
    } cases[] = {
        // Well formed, including the neighbours of U+2028 and U+2029 and four-byte forms.
        {"後端 \u2027\u202A \u00E9 \U0001F600 \U0010FFFF",
         "後端 \u2027\u202A \u00E9 \U0001F600 \U0010FFFF"},
        // One U+FFFD for each broken sequence, never swallowing the byte after it.
        {"\xFF", "\uFFFD"},
        {"a\xE2\x80", "a\uFFFD"},
        {"\xE2\x80'", "\uFFFD\\'"},
        {"\xF0\x9F\x98<", "\uFFFD&lt;"},
        {"\x80\x80", "\uFFFD\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // an over-long "/"
        {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},            // over-long too
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xE2\x80\xA8\xE2\x80", "\\u2028\uFFFD"},
    };
    for (const auto& [message, escaped] : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(message)));
        EXPECT_EQ(escape_for_display(message), escaped);
    }
}

// Quotes and apostrophes stay as they are: escaping is for the page, not for this line.
TEST(FailureDisplay, DiagnosticGoesToStandardErrorAsOneLine) {
    ::testing::internal::CaptureStderr();
    write_diagnostic("後端啟動失敗：it's \"bad\"");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[brevix] 後端啟動失敗：it's \"bad\"\n");
}

// Passes if the write returns normally with descriptor 2 closed. The descriptor is duplicated
// first, so the tests that follow get their standard error back.
TEST(FailureDisplay, DiagnosticWithoutStandardErrorIsLostQuietly) {
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ::close(STDERR_FILENO);
    write_diagnostic(texts::main_window_failed);
    // The C stream may have kept an error from the failed write, which would outlast the restored
    // descriptor.
    std::clearerr(stderr);
    ASSERT_EQ(::dup2(saved, STDERR_FILENO), STDERR_FILENO);
    ::close(saved);
}

class ReportStartupFailure : public ::testing::Test {
protected:
    // Declared before the app, which is built from it; members are initialised in order of
    // declaration. The test keeps its share of the runtime to read the records.
    std::shared_ptr<testing::FakeRuntime> runtime = std::make_shared<testing::FakeRuntime>();
    shell::App app{runtime};
};

TEST_F(ReportStartupFailure, ShowsTheMessageInTheSplashThenExitsWithOneAfterThePause) {
    // With both windows open, the checks on the labels show that the splash is addressed and not
    // the main window.
    runtime->open_window("splash");
    runtime->open_window("main");
    constexpr auto pause = 600ms;
    const auto message = texts::backend_not_ready;

    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    // The report blocks for the length of the pause, so it runs on its own thread while the test
    // looks at what has happened in between.
    std::thread supervisor([&] { report_startup_failure(app, message, pause); });

    // The script is handed over at once; the exit only after the pause.
    while (runtime->inspect([&] { return runtime->evals.empty(); })) {
        std::this_thread::sleep_for(5ms);
    }
    // Polling every 5 ms leaves most of the 600 ms pause for this look, before the exit is due.
    EXPECT_TRUE(runtime->inspect([&] { return runtime->exits.empty(); }));

    // Joined before the clock and the captured output are read, so the report has finished by
    // then.
    supervisor.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, pause);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), diagnostic_line(message));
    runtime->inspect([&] {
        // Fatal inside the lambda, which it leaves before the element is read.
        ASSERT_EQ(runtime->evals.size(), 1u);
        EXPECT_EQ(runtime->evals[0].label, "splash");
        EXPECT_EQ(runtime->evals[0].script, display_script(message));
        // Announced to assistive technology as it stands, not as escaped for the page.
        ASSERT_EQ(runtime->announcements.size(), 1u);
        EXPECT_EQ(runtime->announcements[0].label, "splash");
        EXPECT_EQ(runtime->announcements[0].script, message);
        EXPECT_EQ(runtime->exits, std::vector<int>{1});
        // No window is closed on the way, so the message stays up until the program exits.
        EXPECT_TRUE(runtime->closes.empty());
    });
}

// The report is called directly here, as there is nothing to watch in between. The pause is kept
// even with no splash to read, and an open main window is not used in its place.
TEST_F(ReportStartupFailure, WithoutSplashOnlyWritesTheLineAndStillExitsWithOne) {
    runtime->open_window("main");
    constexpr auto pause = 200ms;

    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    report_startup_failure(app, texts::main_window_failed, pause);
    EXPECT_GE(std::chrono::steady_clock::now() - start, pause);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), diagnostic_line(texts::main_window_failed));
    runtime->inspect([&] {
        EXPECT_TRUE(runtime->evals.empty());
        EXPECT_TRUE(runtime->announcements.empty());
        EXPECT_EQ(runtime->exits, std::vector<int>{1});
    });
}

}  // namespace
}  // namespace brevix
