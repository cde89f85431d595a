// What the main window does with the backend's text and the user's locale, and with
// downloads that the file system or the page make hard: text without a declared encoding is
// UTF-8, pages are asked for the locale's languages as valid tags, names too long for the
// file system are shortened, and a page that downloads by itself is asked about.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "harness/display_session.hpp"
#include "harness/page_reports.hpp"
#include "harness/shell_process.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wait.hpp"
#include "harness/window_test.hpp"
#include "harness/x11_inspect.hpp"

namespace brevix::e2e {
namespace {

const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1920, .height = 1200}));

constexpr auto launch_timeout = 30s;
constexpr auto exit_timeout = 30s;

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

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

void PrintTo(const LocaleCase& locale, std::ostream* out) { *out << "LANG=" << locale.lang; }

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

class DownloadTest : public MainWindowTest {
protected:
    void start_click_page(const std::string& action) {
        ASSERT_NO_FATAL_FAILURE(start({{"BREVIX_DEMO_CLICK", action}}));
        ASSERT_TRUE(wait_for_backend_page(main_)) << "the click page never covered the window";
    }

    bool click_main_window() {
        const auto area = x11_.inner_geometry(main_);
        return area && run_xdotool(display_.name(),
                                   {"windowactivate", "--sync", std::to_string(main_), "mousemove",
                                    std::to_string(area->x + area->width / 2),
                                    std::to_string(area->y + area->height / 2), "click", "1"});
    }

    bool keys(const std::string& keys) {
        return run_xdotool(display_.name(),
                           {"windowactivate", "--sync", std::to_string(main_), "key", keys});
    }

    // The page that starts three downloads at its load, once the shell has asked about them.
    void start_page_that_downloads_by_itself() {
        // The question takes room above the page at once: no waiting for the page to cover it.
        ASSERT_NO_FATAL_FAILURE(start({{"BREVIX_DEMO_CLICK", "auto-download:auto.txt"}}));
        ASSERT_TRUE(shell_->wait_for_stderr(asked, launch_timeout)) << shell_->stderr_text();
    }

    // How many of the shell's own lines on standard error say `text`.
    [[nodiscard]] std::size_t lines_saying(const std::string& text) const {
        const auto lines = shell_->diagnostic_lines();
        return static_cast<std::size_t>(std::ranges::count_if(
            lines, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    static constexpr const char* asked = "[brevix] a page started downloads by itself";

    [[nodiscard]] std::filesystem::path downloads() const {
        return shell_->run_dir() / "home" / "Downloads";
    }

    // The names of the complete downloads in the download folder, sorted, once there are
    // `count` (the engine's partial files aside).
    std::optional<std::vector<std::string>> wait_for_downloads(std::size_t count) {
        std::vector<std::string> names;
        const bool complete = poll_until(launch_timeout, [&] {
            names.clear();
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(downloads(), error)) {
                if (read_file(entry.path()) == "brevix demo download\n") {
                    names.push_back(entry.path().filename().string());
                }
            }
            return names.size() >= count;
        });
        std::ranges::sort(names);
        if (!complete) {
            ADD_FAILURE() << "downloads: " << joined_lines(names) << "standard error:\n"
                          << shell_->stderr_text();
            return std::nullopt;
        }
        return names;
    }
};

TEST_F(DownloadTest, NamesTooLongForTheFileSystemAreSavedShortenedWithTheirExtension) {
    std::string chinese;
    for (int i = 0; i < 90; ++i) {
        chinese += "筆";
    }
    const struct {
        std::string suggested;
        std::string extension;
    } cases[] = {
        {std::string(241, 'n') + ".txt", ".txt"},  // 245 bytes
        {chinese + ".md", ".md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested);
        ASSERT_NO_FATAL_FAILURE(start_click_page("download:" + c.suggested));
        ASSERT_TRUE(click_main_window());
        const auto saved = wait_for_downloads(1);
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->size(), 1U);
        const std::string& name = saved->front();
        EXPECT_TRUE(name.ends_with(c.extension)) << name;
        EXPECT_LT(name.size(), c.suggested.size()) << name;
        EXPECT_TRUE(c.suggested.starts_with(name.substr(0, name.size() - c.extension.size())))
            << name;
        EXPECT_TRUE(shell_->diagnostic_lines().empty()) << shell_->stderr_text();
        close_and_expect_clean_exit();
    }
}

TEST_F(DownloadTest, AFailedDownloadIsToldOnStandardError) {
    ASSERT_NO_FATAL_FAILURE(start_click_page("broken-download:notes.txt"));
    ASSERT_TRUE(click_main_window());
    EXPECT_TRUE(shell_->wait_for_stderr("[brevix] download failed: notes.txt: ", launch_timeout))
        << shell_->stderr_text();
    EXPECT_FALSE(std::filesystem::exists(downloads() / "notes.txt"));
    close_and_expect_clean_exit();
}

// Where no program opens the file, the notice names the folder that holds it (standard error
// gets the same text).
TEST_F(DownloadTest, WithoutAProgramToOpenItTheNoticeNamesTheFilesFolder) {
    // The system's data without its programs: the types, icons and settings GTK needs.
    const TempDir no_programs("brevix-no-programs");
    for (const char* kept : {"mime", "icons", "glib-2.0"}) {
        std::filesystem::create_directory_symlink(std::filesystem::path("/usr/share") / kept,
                                                  no_programs / kept);
    }
    ASSERT_NO_FATAL_FAILURE(start({{"BREVIX_DEMO_CLICK", "download:notes.txt"},
                                   {"XDG_DATA_DIRS", no_programs.path().string()}}));
    // A click before the page has loaded falls on no link.
    ASSERT_TRUE(wait_for_backend_page(main_)) << "the click page never covered the window";
    ASSERT_TRUE(click_main_window());
    ASSERT_TRUE(wait_for_downloads(1));
    ASSERT_TRUE(keys("alt+o"));
    EXPECT_TRUE(shell_->wait_for_stderr("找不到可以開啟這個檔案的程式：notes.txt。檔案位於：" +
                                            downloads().string(),
                                        launch_timeout))
        << shell_->stderr_text();
    close_and_expect_clean_exit();
}

// The page starts three downloads by itself at its load: the first is saved, the shell asks
// before the other two. Allowed, they are saved, and so is whatever the page starts later.
TEST_F(DownloadTest, APageThatDownloadsByItselfIsAskedAboutAndMayBeAllowed) {
    ASSERT_NO_FATAL_FAILURE(start_page_that_downloads_by_itself());
    const auto first = wait_for_downloads(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, std::vector<std::string>{"auto.txt"});

    ASSERT_TRUE(keys("alt+a"));
    const auto all = wait_for_downloads(3);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (std::vector<std::string>{"auto (1).txt", "auto (2).txt", "auto.txt"}));
    close_and_expect_clean_exit();
}

// Refused, the two held are not saved and nothing the page starts later is; the question was
// asked once.
TEST_F(DownloadTest, APageThatDownloadsByItselfIsAskedAboutAndMayBeRefused) {
    ASSERT_NO_FATAL_FAILURE(start_page_that_downloads_by_itself());
    ASSERT_TRUE(wait_for_downloads(1));
    ASSERT_TRUE(keys("alt+b"));
    const auto refused = [&] { return lines_saying("the user refused the page's downloads"); };
    EXPECT_TRUE(poll_until(launch_timeout, [&] { return refused() == 2; }))
        << shell_->stderr_text();
    // A click on the page's link after the refusal is refused too.
    ASSERT_TRUE(click_main_window());
    EXPECT_TRUE(poll_until(launch_timeout, [&] { return refused() == 3; }))
        << shell_->stderr_text();
    EXPECT_EQ(wait_for_downloads(1), std::vector<std::string>{"auto.txt"});
    EXPECT_EQ(lines_saying(asked), 1U);
    close_and_expect_clean_exit();
}

// Downloads the user clicked for are saved without a question, one click after another.
TEST_F(DownloadTest, DownloadsTheUserClicksForAreNeverAskedAbout) {
    ASSERT_NO_FATAL_FAILURE(start_click_page("download:clicked.txt"));
    for (std::size_t count = 1; count <= 3; ++count) {
        ASSERT_TRUE(click_main_window());
        ASSERT_TRUE(wait_for_downloads(count));
    }
    EXPECT_TRUE(shell_->diagnostic_lines().empty()) << shell_->stderr_text();
    close_and_expect_clean_exit();
}

}  // namespace
}  // namespace brevix::e2e
