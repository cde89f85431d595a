// What the web views keep between runs, seen from outside: the real shell and the demo
// backend, whose page counts its visits in a persistent cookie, run twice over one data home.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ios>
#include <iterator>
#include <string>
#include <vector>

#include "harness/child_process.hpp"
#include "harness/display_session.hpp"
#include "harness/shell_process.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wait.hpp"
#include "harness/window_test.hpp"

namespace brevix::e2e {
namespace {

// Large enough for the main window and its frame.
const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1920, .height = 1200}));

// The application identifier names the web views' folder inside the data home.
constexpr const char* web_data_folder = "com.halvern.brevix";
constexpr const char* visits_cookie = "brevix_demo_visits";
constexpr auto request_timeout = 60s;
constexpr auto exit_timeout = 30s;

// The requests for the backend's page ("/") that the run's backend received so far.
std::vector<std::string> page_requests(const ShellProcess& shell) {
    std::vector<std::string> requests;
    for (const auto& run : shell.backend_runs()) {
        std::ranges::copy_if(
            run.requests, std::back_inserter(requests),
            [](const std::string& request) { return request.starts_with("GET / HTTP/1."); });
    }
    return requests;
}

std::vector<std::string> wait_for_page_requests(const ShellProcess& shell) {
    std::vector<std::string> requests;
    poll_until(request_timeout, [&] {
        requests = page_requests(shell);
        return !requests.empty();
    });
    return requests;
}

using WebDataTest = WindowTest;

TEST_F(WebDataTest, BackendsPersistentCookieIsKeptInTheDataFolderAndSentOnTheNextRun) {
    ShellInstall install;
    const TempDir data_home("brevix-data-home");
    RunOptions options;
    options.data_home = data_home.path();

    {
        ShellProcess first(install, display_, options);
        XWindowId main = 0;
        ASSERT_NO_FATAL_FAILURE(wait_for_main_window(first, &main));
        const auto requests = wait_for_page_requests(first);
        ASSERT_FALSE(requests.empty()) << "the backend never served its page";
        // A fresh data home has no cookie to send; one here would make the second run's
        // cookie prove nothing.
        for (const auto& request : requests) {
            EXPECT_FALSE(request.contains(visits_cookie)) << request;
        }
        // Painted means the answer, and with it the cookie, has been taken in.
        ASSERT_TRUE(wait_for_backend_page(main)) << "the backend's page never covered the window";
        x11_.request_close(main);
        ASSERT_EQ(first.wait_for_exit(exit_timeout), exited_with(0)) << first.stderr_text();
    }

    const auto data_folder = data_home / web_data_folder;
    ASSERT_TRUE(std::filesystem::is_directory(data_folder))
        << "no " << web_data_folder << " folder in the data home";
    // The folder holds the user's session cookies: nobody else may read them.
    using std::filesystem::perms;
    const perms granted = std::filesystem::status(data_folder).permissions();
    EXPECT_EQ(granted & (perms::group_all | perms::others_all), perms::none)
        << "mode " << std::oct << static_cast<unsigned>(granted);
    const auto cookie_store = data_folder / "cookies.sqlite";
    ASSERT_TRUE(std::filesystem::is_regular_file(cookie_store)) << "no cookie store";
    EXPECT_TRUE(read_file(cookie_store).contains(visits_cookie))
        << "the cookie store does not hold the backend's cookie";

    ShellProcess second(install, display_, options);
    const auto requests = wait_for_page_requests(second);
    ASSERT_FALSE(requests.empty()) << "the second run's backend never served its page; "
                                   << "standard error:\n"
                                   << second.stderr_text();
    const std::string first_visit_cookie = "\r\nCookie: " + std::string(visits_cookie) + "=1\r\n";
    EXPECT_TRUE(std::ranges::any_of(
        requests, [&](const std::string& request) { return request.contains(first_visit_cookie); }))
        << "the first run's cookie was not sent; requests for the page:\n"
        << joined_lines(requests);
}

}  // namespace
}  // namespace brevix::e2e
