// The windows' keys seen from outside: keys sent through the X server (XTest) to the real
// shell, their effects read from what the demo backend's keys page reports to it (its
// location, its viewport, the selection that find moves) and from the requests it gets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/child_process.hpp"
#include "harness/display_session.hpp"
#include "harness/page_reports.hpp"
#include "harness/shell_process.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wait.hpp"
#include "harness/window_test.hpp"

namespace brevix::e2e {
namespace {

const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1600, .height = 1000}));

constexpr auto step_timeout = 15s;
// Longer than the 15-second pause after a start-up failure, so a shell that ignored Escape would
// still be seen to end, with status 1, instead of only timing out.
constexpr auto exit_timeout = 20s;

// The stream is a temporary that closes at the end of its statement, so the file is complete when
// the function returns.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The user's default program for text files and folders: a desktop entry of its own data
// folder that writes each address it is given on a line of its own. Nothing handles web
// addresses, as on a machine without a browser.
class StandInOpener {
public:
    StandInOpener() {
        // The script adds one line for each argument. Appending keeps the earlier ones, so a test
        // can open a file and then its folder and find both.
        write_text(dir_ / "opener", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                        record().string() + "'; done\n");
        // The script has to be executable to be started from the desktop entry.
        std::filesystem::permissions(dir_ / "opener", std::filesystem::perms::owner_all);
        // Claims only plain text and folders, the two kinds that the download notice's buttons
        // open. No entry here takes a web scheme, which the test of the unopened link relies on.
        write_text(dir_ / "share/applications/brevix-opener.desktop",
                   "[Desktop Entry]\nType=Application\nName=Opener\nExec=" +
                       (dir_ / "opener").string() +
                       " %u\nMimeType=text/plain;inode/directory;\n");
        // Names the entry as the default for both types, so that another installed program that
        // handles them is not picked.
        write_text(dir_ / "share/applications/mimeapps.list",
                   "[Default Applications]\ntext/plain=brevix-opener.desktop\n"
                   "inode/directory=brevix-opener.desktop\n");
    }
    // XDG_DATA_DIRS is searched in order, so this folder wins over the system's. The system's stay
    // in the list because the shared MIME database that tells file types lies there.
    [[nodiscard]] std::string data_dirs() const {
        return (dir_ / "share").string() + ":/usr/local/share:/usr/share";
    }
    [[nodiscard]] std::string opened() const { return read_file(record()); }

private:
    [[nodiscard]] std::filesystem::path record() const { return dir_ / "opened.txt"; }
    TempDir dir_{"brevix-opener"};
};

// What the tests with a main window share. start_main_window has to succeed before the other
// helpers are used: they read shell_ and main_, which it fills.
class BrowserKeysTest : public WindowTest {
protected:
    // Goes on only when the page has reported a size, since the zoom and notice checks compare
    // with that first one. Its ASSERTs return from this function alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void start_main_window(
        std::vector<std::pair<std::string, std::optional<std::string>>> environment = {}) {
        RunOptions options;
        options.environment = std::move(environment);
        options.environment.emplace_back("BREVIX_DEMO_KEYS", "1");
        options.environment.emplace_back("XDG_DATA_DIRS", opener_.data_dirs());
        shell_.emplace(install_, display_, options);
        ASSERT_NO_FATAL_FAILURE(wait_for_main_window(*shell_, &main_));
        ASSERT_TRUE(wait_for_backend_page(main_)) << "the keys page never covered the window";
        ASSERT_TRUE(poll_until(step_timeout, [&] { return last_size().has_value(); }))
            << "the page reported no size";
        initial_width_ = *field(*last_size(), "width");
        initial_height_ = *field(*last_size(), "height");
    }

    // Joins the requests of each backend run in the order of the runs.
    [[nodiscard]] std::vector<std::string> requests() const {
        std::vector<std::string> all;
        for (const auto& run : shell_->backend_runs()) {
            all.insert(all.end(), run.requests.begin(), run.requests.end());
        }
        return all;
    }
    // The pages' reports, oldest first: the query of each /report request.
    [[nodiscard]] std::vector<std::string> reports() const {
        std::vector<std::string> queries;
        for (const auto& request : requests()) {
            if (request.starts_with("GET /report?")) {
                // Cuts the query out of the request line: for "GET /report?event=size&width=1360
                // HTTP/1.1" it takes the text from position 12 up to the next space,
                // "event=size&width=1360".
                const auto start = std::string("GET /report?").size();
                queries.push_back(request.substr(start, request.find(' ', start) - start));
            }
        }
        return queries;
    }
    [[nodiscard]] std::optional<std::string> last_size() const {
        const auto all = reports();
        // Searches from the end, so the newest report wins. The "&" in the prefix keeps out events
        // whose names merely begin with "size".
        const auto found = std::ranges::find_if(all.rbegin(), all.rend(), [](const auto& q) {
            return q.starts_with("event=size&");
        });
        return found == all.rend() ? std::nullopt : std::optional(*found);
    }
    [[nodiscard]] std::string last_selected() const {
        const auto all = reports();
        const auto found = std::ranges::find_if(all.rbegin(), all.rend(), [](const auto& q) {
            return q.starts_with("event=selection&");
        });
        // Empty when no selection has been reported yet or when the report names no paragraph.
        return found == all.rend() ? std::string() : field(*found, "id").value_or("");
    }
    [[nodiscard]] std::vector<std::string> page_loads() const {
        std::vector<std::string> loads;
        for (const auto& request : requests()) {
            // The space after each path makes it an exact match: "GET / " does not take in "GET
            // /report?...". The request is kept whole, because loaded_once looks further into it
            // for "no-cache".
            if (request.starts_with("GET /second ") || request.starts_with("GET / ")) {
                loads.push_back(request);
            }
        }
        return loads;
    }

    // Activates the main window and waits for that in the same xdotool run, so the keys that
    // follow go to it and not to a window that had the focus before.
    bool keys(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"windowactivate", "--sync", std::to_string(main_)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run_xdotool(display_.name(), all);
    }
    // Clicks at `fraction` of the window's height, in the middle of its width.
    bool click_at(double fraction, const std::string& button = "1") {
        const auto area = x11_.inner_geometry(main_);
        // Without a geometry nothing is clicked and the result is false. With the window's top at
        // 100 and a height of 880, a fraction of 0.1 clicks at 100 + 88 = 188.
        return area &&
               keys({"mousemove", std::to_string(area->x + area->width / 2),
                     std::to_string(area->y + static_cast<int>(area->height * fraction)),
                     "click", button});
    }

    // Declared before shell_, as is install_, so that the files the shell uses outlive it when the
    // fixture is destroyed.
    StandInOpener opener_;
    ShellInstall install_;
    // Filled by start_main_window, since each test chooses its own environment first.
    std::optional<ShellProcess> shell_;
    XWindowId main_ = 0;
    std::string initial_width_;
    std::string initial_height_;
};

// What a step expects, looked at after it, with what was there before it.
struct Seen {
    std::vector<std::string> new_reports;
    std::vector<std::string> new_loads;
    std::string selected_before;  // the paragraph that held the selection, if any
};

// One row of the table: the name for failure messages, the xdotool arguments, and the check that
// is polled until it holds or the step times out.
struct Step {
    std::string name;
    std::vector<std::string> xdotool;  // after activating the main window
    std::function<bool(const Seen&)> done;
};

// Matches the whole query; reported_prefix is for events that carry further fields.
bool reported(const Seen& seen, const std::string& query) {
    return std::ranges::find(seen.new_reports, query) != seen.new_reports.end();
}

bool reported_prefix(const Seen& seen, const std::string& prefix) {
    return std::ranges::any_of(seen.new_reports,
                               [&](const auto& q) { return q.starts_with(prefix); });
}

bool loaded_once(const Seen& seen, bool bypassing_cache) {
    // Exactly one load: none means the key did nothing, and two would mean that it was acted on
    // twice.
    if (seen.new_loads.size() != 1) {
        return false;
    }
    // A reload past the cache asks for it in its request headers, so "no-cache" has to be there
    // for such a reload and has to be missing for a plain one.
    const bool no_cache = seen.new_loads.front().find("no-cache") != std::string::npos;
    return no_cache == bypassing_cache;
}

TEST_F(BrowserKeysTest, EachKeyActsOnlyWhereThePageLeftItAlone) {
    ASSERT_NO_FATAL_FAILURE(start_main_window());
    const auto width_is = [&](const Seen& seen, const std::function<bool(int, int)>& compare) {
        return std::ranges::any_of(seen.new_reports, [&](const auto& q) {
            const auto width = field(q, "width");
            return q.starts_with("event=size&") && width &&
                   compare(std::stoi(*width), std::stoi(initial_width_));
        });
    };
    const auto zoomed_in = [&](const Seen& s) { return width_is(s, std::less<>()); };
    const auto zoomed_out = [&](const Seen& s) { return width_is(s, std::greater<>()); };
    const auto unzoomed = [&](const Seen& s) { return width_is(s, std::equal_to<>()); };
    const auto selected = [](const std::string& id) {
        return [id](const Seen& s) { return reported_prefix(s, "event=selection&id=" + id + "&"); };
    };
    // The match `steps` paragraphs on from the one selected before, round the page's three.
    const auto moved = [](int steps) {
        return [steps](const Seen& s) {
            const std::string order = "abc";
            const auto from = order.find(s.selected_before);
            if (s.selected_before.size() != 1 || from == std::string::npos) {
                return false;
            }
            const auto to = order[(from + 3 + static_cast<std::size_t>(steps + 3)) % 3];
            return reported_prefix(s, std::string("event=selection&id=") + to + "&");
        };
    };

    const auto area = x11_.inner_geometry(main_);
    ASSERT_TRUE(area);
    const std::string centre_x = std::to_string(area->x + area->width / 2);
    const std::string centre_y = std::to_string(area->y + area->height / 2);

    const std::vector<Step> steps = {
        {"F5 reloads from the cache's view", {"key", "F5"},
         [](const Seen& s) { return loaded_once(s, false); }},
        {"Shift+F5 reloads past the cache", {"key", "shift+F5"},
         [](const Seen& s) { return loaded_once(s, true); }},
        {"Ctrl+Shift+R reloads past the cache", {"key", "ctrl+shift+r"},
         [](const Seen& s) { return loaded_once(s, true); }},
        {"Ctrl+R stays with the page, which keeps it", {"key", "ctrl+r", "sleep", "1"},
         [](const Seen& s) { return reported(s, "event=swallowed&key=r") && s.new_loads.empty(); }},
        {"Alt+Left goes back", {"key", "alt+Left"},
         [](const Seen& s) { return reported(s, "event=show&path=%2F"); }},
        {"Alt+Right goes forward", {"key", "alt+Right"},
         [](const Seen& s) { return reported(s, "event=show&path=%2Fsecond"); }},
        {"the mouse's back button goes back", {"mousemove", centre_x, centre_y, "click", "8"},
         [](const Seen& s) { return reported(s, "event=show&path=%2F"); }},
        {"the mouse's forward button goes forward", {"click", "9"},
         [](const Seen& s) { return reported(s, "event=show&path=%2Fsecond"); }},
        {"Escape without a find bar is the page's", {"key", "Escape"},
         [](const Seen& s) { return reported(s, "event=key&key=Escape"); }},
        {"Ctrl+F and an upper-case letter find case as typed",
         {"key", "ctrl+f", "type", "--delay", "30", "Needle"}, selected("b")},
        // Where it lands depends on the searches made while it was typed; from there on each
        // key moves one match along all three, "Needle" among them, round the ends.
        {"lower case finds any case", {"key", "ctrl+f", "type", "--delay", "30", "needle"},
         [](const Seen& s) {
             // Settled once the search for the whole word has selected its match: those made
             // while it was typed, for its beginnings, select fewer letters, and the find bar
             // searches in the order it was typed.
             const auto last = std::ranges::find_if(s.new_reports.rbegin(), s.new_reports.rend(),
                                                    [](const auto& q) {
                                                        return q.starts_with("event=selection&");
                                                    });
             if (last == s.new_reports.rend()) {
                 return false;
             }
             std::string text = field(*last, "text").value_or("");
             std::ranges::transform(text, text.begin(), [](unsigned char c) {
                 return static_cast<char>(std::tolower(c));
             });
             return text == "needle";
         }},
        {"F3 finds the next", {"key", "F3"}, moved(1)},
        {"Ctrl+G finds the next", {"key", "ctrl+g"}, moved(1)},
        {"F3 goes round", {"key", "F3"}, moved(1)},
        {"Shift+F3 finds the previous", {"key", "shift+F3"}, moved(-1)},
        {"Ctrl+Shift+G finds the previous", {"key", "ctrl+shift+g"}, moved(-1)},
        {"Shift+F3 goes round", {"key", "shift+F3"}, moved(-1)},
        {"Escape closes the find bar and the page has the keyboard again",
         {"key", "Escape", "key", "x"},
         [](const Seen& s) {
             return reported(s, "event=key&key=x") && !reported(s, "event=key&key=Escape");
         }},
        {"Ctrl+plus zooms in", {"key", "ctrl+plus"}, zoomed_in},
        {"Ctrl+0 resets the zoom", {"key", "ctrl+0"}, unzoomed},
        {"Ctrl+minus zooms out", {"key", "ctrl+minus"}, zoomed_out},
        {"Ctrl+= zooms in", {"key", "ctrl+0", "key", "ctrl+equal"}, zoomed_in},
        {"Ctrl with the wheel zooms", {"key", "ctrl+0", "keydown", "ctrl", "click", "5",
                                       "keyup", "ctrl"},
         zoomed_out},
        {"back at the page's own size", {"key", "ctrl+0"}, unzoomed},
    };
    for (const Step& step : steps) {
        const auto reports_before = reports().size();
        const std::string selected_before = last_selected();
        const auto loads_before = page_loads().size();
        ASSERT_TRUE(keys(step.xdotool)) << step.name;
        const auto seen = [&] {
            const auto all_reports = reports();
            const auto all_loads = page_loads();
            return Seen{{all_reports.begin() + static_cast<long>(reports_before), all_reports.end()},
                        {all_loads.begin() + static_cast<long>(loads_before), all_loads.end()},
                        selected_before};
        };
        const bool done = poll_until(step_timeout, [&] { return step.done(seen()); });
        ASSERT_TRUE(done) << step.name << "; selected before: \"" << selected_before
                          << "\"; reports since:\n"
                          << joined_lines(seen().new_reports) << "loads since:\n"
                          << joined_lines(seen().new_loads) << "standard error:\n"
                          << shell_->stderr_text();
    }
}

// Text typed at once after the first Ctrl+F, while the find bar is still being shown: GTK has
// nothing to complain of. (Letters typed before the page has passed Ctrl+F on are the page's,
// so what reaches the field is not looked at.)
TEST_F(BrowserKeysTest, TypingRightAfterTheFirstCtrlFWarnsOfNothing) {
    ASSERT_NO_FATAL_FAILURE(start_main_window());
    ASSERT_TRUE(keys({"key", "--delay", "1", "ctrl+f", "N", "e", "e", "d", "l", "e"}));
    // Ctrl+W goes to the window after the letters: by the exit every one has been dealt with.
    ASSERT_TRUE(keys({"key", "ctrl+w"}));
    EXPECT_EQ(shell_->wait_for_exit(exit_timeout), exited_with(0)) << shell_->stderr_text();
    EXPECT_EQ(shell_->stderr_text().find("CRITICAL"), std::string::npos) << shell_->stderr_text();
}

TEST_F(BrowserKeysTest, PrintDialogNoticesInTheWindowAndCtrlWCloses) {
    ASSERT_NO_FATAL_FAILURE(start_main_window());
    const int full_height = std::stoi(initial_height_);
    // Waits for the page to report less height than the limit and returns that height. Without a
    // report the limit itself stands in, which is not below it, so the polling goes on.
    const auto height_below = [&](int limit) {
        return poll_until(step_timeout, [&]() -> std::optional<int> {
            const auto size = last_size();
            const int height = size ? std::stoi(*field(*size, "height")) : limit;
            return height < limit ? std::optional(height) : std::nullopt;
        });
    };

    ASSERT_TRUE(keys({"key", "ctrl+p"}));
    // The main window and the dialog make two windows of this process. Their order is not relied
    // on: the dialog is the one that is not main_.
    const auto windows = x11_.wait_for_windows_of(shell_->pid(), 2, step_timeout);
    ASSERT_TRUE(windows) << "no print dialog appeared";
    const auto dialog = std::ranges::find_if(*windows, [&](XWindowId w) { return w != main_; });
    ASSERT_NE(dialog, windows->end());
    // Sent directly because keys() would activate the main window and the Escape would not reach
    // the dialog.
    EXPECT_TRUE(run_xdotool(display_.name(),
                            {"windowactivate", "--sync", std::to_string(*dialog), "key", "Escape"}));
    EXPECT_TRUE(poll_until(step_timeout, [&] { return !x11_.is_viewable(*dialog); }))
        << "Escape left the print dialog open";

    // A finished download: a notice above the page, which therefore gets less room.
    ASSERT_TRUE(click_at(0.1));
    const auto with_notice = height_below(full_height);
    ASSERT_TRUE(with_notice) << "no notice took room from the page; standard error:\n"
                             << shell_->stderr_text();
    const auto saved = shell_->run_dir() / "home/Downloads/keys-note.txt";
    // The notice can take up room before the file is in place, so the file is waited for before
    // its buttons are used.
    ASSERT_TRUE(poll_until(step_timeout, [&] { return std::filesystem::exists(saved); }));
    // Its buttons, through their letters as a keyboard user reaches them. The desktop hands
    // a local file to its program as a path.
    const auto opened = [&](const std::filesystem::path& path) {
        return poll_until(step_timeout, [&] {
            // The line feed matters for the folder: its path is also the beginning of the file's
            // path, which is already in the record from Alt+O. Only a line that ends there shows
            // that the folder itself was opened.
            return opener_.opened().find(path.string() + "\n") != std::string::npos;
        });
    };
    ASSERT_TRUE(keys({"key", "alt+o"}));
    EXPECT_TRUE(opened(saved)) << "opened: " << opener_.opened();
    ASSERT_TRUE(keys({"key", "alt+f"}));
    EXPECT_TRUE(opened(saved.parent_path())) << "opened: " << opener_.opened();

    // A link that no program takes: a second notice says so.
    ASSERT_TRUE(click_at(0.9));
    // Compared with the height that the first notice left, not the full one, so only a further
    // loss of room counts.
    EXPECT_TRUE(height_below(*with_notice)) << "no notice for the link nobody opens";
    EXPECT_TRUE(shell_->wait_for_stderr("cannot open https://example.invalid/", step_timeout));

    // The keyboard's way out of the main window.
    ASSERT_TRUE(keys({"key", "ctrl+w"}));
    EXPECT_EQ(shell_->wait_for_exit(exit_timeout), exited_with(0)) << shell_->stderr_text();
}

TEST_F(BrowserKeysTest, AFailedDownloadSaysSoInTheWindow) {
    // A download folder that cannot be made.
    const TempDir config("brevix-config");
    // Folders cannot be created under /proc, so making this one fails whichever user runs the
    // test.
    write_text(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/proc/brevix-nowhere\"\n");
    ASSERT_NO_FATAL_FAILURE(start_main_window({{"XDG_CONFIG_HOME", config.path().string()}}));
    ASSERT_TRUE(click_at(0.1));
    EXPECT_TRUE(shell_->wait_for_stderr("[brevix] download not saved", step_timeout));
    // Any height other than the first one counts, as only the notice is expected to change it
    // here.
    EXPECT_TRUE(poll_until(step_timeout, [&] {
        const auto size = last_size();
        return size && *field(*size, "height") != initial_height_;
    })) << "no notice took room from the page";
    EXPECT_FALSE(std::filesystem::exists("/proc/brevix-nowhere"));
    // Ends the shell by Ctrl+Q, where the test above uses Ctrl+W; both have to give status 0.
    ASSERT_TRUE(keys({"key", "ctrl+q"}));
    EXPECT_EQ(shell_->wait_for_exit(exit_timeout), exited_with(0)) << shell_->stderr_text();
}

// Escape sends the splash away as the user's close does: the shell ends with status 0 at
// once, before the backend is ready and while a start-up failure shows.
class SplashEscapeTest : public WindowTest,
                         public ::testing::WithParamInterface<std::pair<std::string, std::string>> {};

// The parameter is a variable for the demo backend and its value, which decides what the splash
// shows when Escape arrives.
TEST_P(SplashEscapeTest, EscapeClosesTheSplash) {
    const auto& [variable, value] = GetParam();
    ShellInstall install;
    RunOptions options;
    options.environment = {{variable, value}};
    ShellProcess shell(install, display_, options);
    const auto windows = x11_.wait_for_windows_of(shell.pid(), 1, 60s);
    ASSERT_TRUE(windows) << shell.stderr_text();
    // The failure case waits for the diagnostic line, which the shell writes before it changes the
    // splash and starts its pause. The other case has only to wait for the backend to start, since
    // it never becomes ready and the loading page stays.
    if (variable == "BREVIX_DEMO_EXIT") {
        ASSERT_TRUE(shell.wait_for_stderr("[brevix] ", 60s)) << "no failure was reported";
    } else {
        ASSERT_TRUE(shell.wait_for_backend_start());
    }
    // Measured from here so that the shell's start does not count towards the limit below.
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_xdotool(display_.name(), {"windowactivate", "--sync",
                                              std::to_string(windows->front()), "key", "Escape"}));
    // Status 0 tells the user's close from the failure's own end, which comes with status 1 after
    // its pause.
    EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(0)) << shell.stderr_text();
    // Well within the failure's 15-second pause.
    EXPECT_LT(seconds_since(pressed), 10.0);
}

// One backend that never reports itself ready, and one that exits with status 3 and so makes the
// start fail.
INSTANTIATE_TEST_SUITE_P(WhileLoadingAndWhileAFailureShows, SplashEscapeTest,
                         ::testing::Values(std::pair{std::string("BREVIX_DEMO_HEALTH"),
                                                     std::string("never")},
                                           std::pair{std::string("BREVIX_DEMO_EXIT"),
                                                     std::string("3")}));

}  // namespace
}  // namespace brevix::e2e
