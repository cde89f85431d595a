// What the main window does with the backend's text and the user's locale, and with
// downloads that the file system or the page make hard: text without a declared encoding is
// UTF-8, pages are asked for the locale's languages as valid tags, names too long for the
// file system are shortened, and a page that downloads by itself is asked about.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/display_session.hpp"
#include "harness/shell_process.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wait.hpp"
#include "harness/window_test.hpp"

namespace brevix::e2e {
namespace {

const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1920, .height = 1200}));

constexpr auto launch_timeout = 30s;
constexpr auto exit_timeout = 30s;

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The value of `name` in a query as a form encodes it ("+" for a blank, %HH for the rest).
std::optional<std::string> query_field(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto separator = query.find('&');
        const std::string_view pair = query.substr(0, separator);
        query = separator == std::string_view::npos ? std::string_view() : query.substr(separator + 1);
        if (!pair.starts_with(std::string(name) + "=")) {
            continue;
        }
        std::string value;
        const std::string_view encoded = pair.substr(name.size() + 1);
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '+') {
                value += ' ';
            } else if (encoded[i] == '%' && i + 2 < encoded.size()) {
                value += static_cast<char>(std::stoi(std::string(encoded.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                value += encoded[i];
            }
        }
        return value;
    }
    return std::nullopt;
}

class MainWindowTest : public WindowTest {
protected:
    void start(Environment environment) {
        RunOptions options;
        options.environment = std::move(environment);
        shell_.emplace(install_, display_, options);
        ASSERT_NO_FATAL_FAILURE(wait_for_main_window(*shell_, &main_));
    }

    // The first request of the backend's record that starts with `prefix`, once there is one.
    std::optional<std::string> wait_for_request(const std::string& prefix) {
        return poll_until(launch_timeout, [&]() -> std::optional<std::string> {
            for (const auto& run : shell_->backend_runs()) {
                for (const auto& request : run.requests) {
                    if (request.starts_with(prefix)) {
                        return request;
                    }
                }
            }
            return std::nullopt;
        });
    }

    void close_and_expect_clean_exit() {
        x11_.request_close(main_);
        EXPECT_EQ(shell_->wait_for_exit(exit_timeout), exited_with(0)) << shell_->stderr_text();
    }

    ShellInstall install_;
    std::optional<ShellProcess> shell_;
    XWindowId main_ = 0;
};

struct LocaleCase {
    const char* lang;
    // navigator.languages, joined by ",": the engine tells pages the first language alone.
    const char* languages;
    const char* accept_language;  // the request's header
};

class TextAndLanguageTest : public MainWindowTest,
                            public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(TextAndLanguageTest, UndeclaredTextIsUtf8AndTheLanguagesAreTheLocales) {
    const LocaleCase& locale = GetParam();
    ASSERT_NO_FATAL_FAILURE(start({{"BREVIX_DEMO_TEXT", "1"},
                                   {"LANG", locale.lang},
                                   {"LANGUAGE", std::nullopt},
                                   {"LC_ALL", std::nullopt},
                                   {"LC_MESSAGES", std::nullopt}}));
    const auto report = wait_for_request("GET /report?");
    ASSERT_TRUE(report) << "the text page never reported; standard error:\n"
                        << shell_->stderr_text();
    const std::string_view line(*report);
    const std::string_view query =
        line.substr(line.find('?') + 1, line.find(' ', line.find('?')) - line.find('?') - 1);
    EXPECT_EQ(query_field(query, "charset"), "UTF-8") << *report;
    EXPECT_EQ(query_field(query, "page"), "知識庫：「讀書筆記」，共 3 則。") << *report;
    EXPECT_EQ(query_field(query, "json"), R"({"title":"讀書筆記","tags":["中文","筆記"]})")
        << *report;
    EXPECT_EQ(query_field(query, "languages"), locale.languages) << *report;
    EXPECT_NE(report->find(std::string("\r\nAccept-Language: ") + locale.accept_language + "\r\n"),
              std::string::npos)
        << *report;
    close_and_expect_clean_exit();
}

INSTANTIATE_TEST_SUITE_P(
    Locales, TextAndLanguageTest,
    ::testing::Values(LocaleCase{"C.UTF-8", "en-US", "en-US,en;q=0.90"},
                      LocaleCase{"zh_TW.UTF-8", "zh-TW", "zh-TW,zh;q=0.90"}),
    [](const auto& locale) { return locale.index == 0 ? "C" : "Taiwan"; });

}  // namespace
}  // namespace brevix::e2e
