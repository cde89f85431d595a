// The shell as part of the desktop, seen from outside: links that ask for a new window go to
// the user's default browser (a stand-in registered through a private XDG data folder), or,
// for the backend's own pages, open in pop-out windows of the shell's own,
// downloads land in the user's download folder, file inputs open the file chooser, and both
// windows carry the application identifier as their class.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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
    new DisplayEnvironment(DisplayOptions{.width = 1920, .height = 1200}));

constexpr const char* application_identifier = "com.halvern.brevix";
constexpr auto launch_timeout = 30s;
constexpr auto exit_timeout = 30s;

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Runs a desktop tool on the test's display and gives its standard output.
std::string run_tool(const DisplaySession& display, const TempDir& scratch,
                     const std::string& program, const std::vector<std::string>& arguments) {
    SpawnOptions spawn;
    spawn.program = program;
    spawn.arguments = arguments;
    spawn.environment.set("DISPLAY", display.name());
    spawn.stdout_path = scratch / "tool.out";
    auto tool = ChildProcess::spawn(spawn);
    const auto status = tool.wait_for(30s);
    EXPECT_EQ(status, exited_with(0)) << program;
    return read_file(scratch / "tool.out");
}

// A stand-in for the user's browser and mail program: a desktop entry in a data folder of
// its own, made the default by that folder's mimeapps.list for http, https and mailto, and
// also for the schemes and file type that the shell must never hand on, so that a fault
// shows in its record. It writes each argument it is given on a line of its own, and the
// engine's compositing switch as it found it in its environment.
class StandInBrowser {
public:
    StandInBrowser() {
        write_text(dir_ / "stand-in-browser",
                   "#!/bin/sh\nprintf '%s\\n' \"${WEBKIT_DISABLE_COMPOSITING_MODE-unset}\" >> '" +
                       switch_record().string() +
                       "'\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\" >> '" +
                       record().string() + "'; done\n");
        std::filesystem::permissions(dir_ / "stand-in-browser", std::filesystem::perms::owner_all);
        const std::vector<std::string> types = {
            "x-scheme-handler/http",   "x-scheme-handler/https",
            "x-scheme-handler/mailto", "x-scheme-handler/ftp",
            "x-scheme-handler/data",   "x-scheme-handler/javascript",
            "x-scheme-handler/brevix", "text/plain",
        };
        std::string mime_types;
        std::string defaults = "[Default Applications]\n";
        for (const auto& type : types) {
            mime_types += type + ";";
            defaults += type + "=brevix-stand-in-browser.desktop\n";
        }
        write_text(applications() / "brevix-stand-in-browser.desktop",
                   "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" +
                       (dir_ / "stand-in-browser").string() + " %u\nMimeType=" + mime_types + "\n");
        write_text(applications() / "mimeapps.list", defaults);
    }

    // Ahead of the system's folders, which GTK still needs for its settings schemas.
    [[nodiscard]] std::string data_dirs() const {
        return (dir_ / "share").string() + ":/usr/local/share:/usr/share";
    }
    [[nodiscard]] std::vector<std::string> addresses() const {
        return lines_of(read_file(record()));
    }
    // WEBKIT_DISABLE_COMPOSITING_MODE at each start, "unset" where it was not set.
    [[nodiscard]] std::vector<std::string> compositing_switches() const {
        return lines_of(read_file(switch_record()));
    }
    void clear() const { std::filesystem::remove(record()); }

private:
    [[nodiscard]] std::filesystem::path applications() const {
        return dir_ / "share" / "applications";
    }
    [[nodiscard]] std::filesystem::path record() const { return dir_ / "opened.txt"; }
    [[nodiscard]] std::filesystem::path switch_record() const { return dir_ / "switch.txt"; }

    TempDir dir_{"brevix-browser"};
};

class DesktopIntegrationTest : public WindowTest {
protected:
    // Starts the shell with the demo backend's click page for `action` and waits for it.
    void start(const std::string& action,
               std::vector<std::pair<std::string, std::optional<std::string>>> environment = {}) {
        RunOptions options;
        options.environment = std::move(environment);
        options.environment.emplace_back("BREVIX_DEMO_CLICK", action);
        options.environment.emplace_back("XDG_DATA_DIRS", browser_.data_dirs());
        shell_.emplace(install_, display_, options);
        ASSERT_NO_FATAL_FAILURE(wait_for_main_window(*shell_, &main_));
        ASSERT_TRUE(wait_for_backend_page(main_)) << "the click page never covered the window";
    }

    void click_main_window() {
        const auto area = x11_.inner_geometry(main_);
        ASSERT_TRUE(area);
        run_tool(display_, scratch_, "xdotool",
                 // Not --sync: that waits for the pointer to move, which it does not when it
                 // is already there from the click before.
                 {"mousemove", std::to_string(area->x + area->width / 2),
                  std::to_string(area->y + area->height / 2), "click", "1"});
    }

    void close_and_expect_clean_exit() {
        x11_.request_close(main_);
        EXPECT_EQ(shell_->wait_for_exit(exit_timeout), exited_with(0)) << shell_->stderr_text();
    }

    StandInBrowser browser_;
    TempDir scratch_{"brevix-desktop"};
    ShellInstall install_;
    std::optional<ShellProcess> shell_;
    XWindowId main_ = 0;
};

TEST_F(DesktopIntegrationTest, TargetBlankLinkOpensInTheDefaultBrowserAndTheMainWindowStays) {
    const std::string address = "https://example.org/notes?id=1&view=full#top";
    // Whatever the shell sets for its own views to draw, the user's browser is not given.
    ASSERT_NO_FATAL_FAILURE(
        start("link:" + address, {{"WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt}}));
    ASSERT_NO_FATAL_FAILURE(click_main_window());

    const auto opened = poll_until(launch_timeout, [&] { return !browser_.addresses().empty(); });
    ASSERT_TRUE(opened) << "the stand-in browser was not started; standard error:\n"
                        << shell_->stderr_text();
    EXPECT_EQ(browser_.addresses(), std::vector<std::string>{address});
    EXPECT_EQ(browser_.compositing_switches(), std::vector<std::string>{"unset"});
    // No window of the shell's own for the link, and the page is still the backend's.
    EXPECT_EQ(viewable_windows_of(shell_->pid()), std::vector<XWindowId>{main_});
    EXPECT_TRUE(wait_for_backend_page(main_));
    close_and_expect_clean_exit();
}

TEST_F(DesktopIntegrationTest, WindowOpenHandsOnlyWebAndMailAddressesOn) {
    // One address per click, in this order; the last is the sign that all before it were
    // dealt with.
    const std::vector<std::string> addresses = {
        "file:///etc/passwd",
        "data:text/html,<b>x</b>",
        "javascript:document.title='x'",
        "brevix://localhost/loading.html",
        "ftp://example.org/file",
        "mailto:someone@example.org?subject=Notes",
        "http://example.org/last",
    };
    std::string list;
    for (const auto& address : addresses) {
        list += (list.empty() ? "" : " ") + address;
    }
    ASSERT_NO_FATAL_FAILURE(start("open:" + list));
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(click_main_window());
    }

    poll_until(launch_timeout, [&] { return browser_.addresses().size() >= 2; });
    auto opened = browser_.addresses();
    std::ranges::sort(opened);  // two launches may finish in either order
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org/last",
                                                "mailto:someone@example.org?subject=Notes"}))
        << "standard error:\n"
        << shell_->stderr_text();
    EXPECT_EQ(viewable_windows_of(shell_->pid()), std::vector<XWindowId>{main_});
    close_and_expect_clean_exit();
}

// The main window keeps to the backend's origin however its page leaves it: what is elsewhere
// goes to the default browser (when it is a web or mail address), and the window stays on the
// backend's page. "{port}" is the backend's port: localhost and 127.0.0.2 are other origins
// of the same machine, the first answered by the backend itself, the second by nobody.
TEST_F(DesktopIntegrationTest, MainFrameNavigationsElsewhereLeaveTheWindowWhereItWas) {
    struct Case {
        std::string action;
        std::vector<std::string> opened;  // by the default browser, {port} written out
        std::string refused;              // the diagnostic line's address, when one is refused
    };
    const std::string after = "mailto:after@example.org";
    const std::vector<Case> cases = {
        {"follow:http://localhost:{port}/elsewhere " + after,
         {"http://localhost:{port}/elsewhere", after},
         ""},
        {"assign:http://127.0.0.2:{port}/nobody " + after, {"http://127.0.0.2:{port}/nobody", after}, ""},
        {"follow:/away?to=http://localhost:{port}/redirected " + after,
         {"http://localhost:{port}/redirected", after},
         ""},
        {"refresh:http://127.0.0.2:{port}/refreshed", {"http://127.0.0.2:{port}/refreshed"}, ""},
        {"assign:brevix://localhost/loading.html " + after, {after}, "brevix://localhost/loading.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        browser_.clear();
        ASSERT_NO_FATAL_FAILURE(start(c.action));
        const auto run = shell_->wait_for_backend_start();
        ASSERT_TRUE(run && run->listening_port);
        const auto with_port = [&](std::string address) {
            if (const auto at = address.find("{port}"); at != std::string::npos) {
                address.replace(at, 6, std::to_string(*run->listening_port));
            }
            return address;
        };
        const auto clicks = c.action.starts_with("refresh:") ? 0 : c.opened.size() + !c.refused.empty();
        std::size_t expected_so_far = 0;
        for (std::size_t click = 0; click < clicks; ++click) {
            ASSERT_NO_FATAL_FAILURE(click_main_window());
            // Each navigation is settled before the next click, so that none overtakes another.
            if (click == 0 && !c.refused.empty()) {
                EXPECT_TRUE(shell_->wait_for_stderr("does not go to " + c.refused, launch_timeout));
                continue;
            }
            ++expected_so_far;
            poll_until(launch_timeout,
                       [&] { return browser_.addresses().size() >= expected_so_far; });
        }
        std::vector<std::string> expected;
        for (const auto& address : c.opened) {
            expected.push_back(with_port(address));
        }
        EXPECT_TRUE(poll_until(launch_timeout, [&] { return browser_.addresses() == expected; }))
            << joined_lines(browser_.addresses()) << "standard error:\n"
            << shell_->stderr_text();
        EXPECT_EQ(viewable_windows_of(shell_->pid()), std::vector<XWindowId>{main_});
        EXPECT_TRUE(wait_for_backend_page(main_)) << "the window left the backend's page";
        close_and_expect_clean_exit();
        shell_.reset();
    }
}

// Every file below `folder`, relative to it, sorted.
std::vector<std::string> files_below(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    std::ranges::sort(names);
    return names;
}

TEST_F(DesktopIntegrationTest, DownloadIsSavedInTheDownloadFolderNeverOverAnExistingFile) {
    const TempDir config("brevix-config");
    const TempDir home_elsewhere("brevix-downloads");
    const auto downloads = home_elsewhere / "Téléchargements";
    write_text(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
    write_text(downloads / "notes export.txt", "kept\n");

    ASSERT_NO_FATAL_FAILURE(
        start("download:notes export.txt", {{"XDG_CONFIG_HOME", config.path().string()}}));
    ASSERT_NO_FATAL_FAILURE(click_main_window());

    const auto saved = downloads / "notes export (1).txt";
    const bool complete =
        poll_until(launch_timeout, [&] { return read_file(saved) == "brevix demo download\n"; });
    EXPECT_TRUE(complete) << "files:\n"
                          << joined_lines(files_below(home_elsewhere.path())) << "standard error:\n"
                          << shell_->stderr_text();
    EXPECT_EQ(read_file(downloads / "notes export.txt"), "kept\n")
        << "an existing file was replaced";
    close_and_expect_clean_exit();
}

TEST_F(DesktopIntegrationTest, DownloadWithAHostileNameStaysInsideTheDownloadFolder) {
    const TempDir config("brevix-config");
    const TempDir home_elsewhere("brevix-downloads");
    const auto downloads = home_elsewhere / "a" / "Downloads";
    write_text(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
    std::filesystem::create_directories(downloads);

    ASSERT_NO_FATAL_FAILURE(start("download:../../.escaped\x01\nname.sh ",
                                  {{"XDG_CONFIG_HOME", config.path().string()}}));
    ASSERT_NO_FATAL_FAILURE(click_main_window());

    // Whatever name it gets, the download is one plain, visible file in the folder itself.
    const auto saved = poll_until(launch_timeout, [&]() -> std::optional<std::filesystem::path> {
        for (const auto& entry : std::filesystem::directory_iterator(downloads)) {
            if (read_file(entry.path()) == "brevix demo download\n") {
                return entry.path();
            }
        }
        return std::nullopt;
    });
    ASSERT_TRUE(saved) << "files:\n"
                       << joined_lines(files_below(home_elsewhere.path())) << "standard error:\n"
                       << shell_->stderr_text();
    const std::string name = saved->filename().string();
    EXPECT_FALSE(name.starts_with(".")) << name;
    EXPECT_FALSE(std::ranges::any_of(name, [](unsigned char c) { return c < 0x20; })) << name;
    // The engine removes its partial file just after the whole one appears.
    const std::vector<std::string> expected{"a", "a/Downloads", "a/Downloads/" + name};
    std::vector<std::string> files;
    EXPECT_TRUE(poll_until(launch_timeout, [&] {
        files = files_below(home_elsewhere.path());
        return files == expected;
    })) << joined_lines(files);
    close_and_expect_clean_exit();
}

TEST_F(DesktopIntegrationTest, FileInputOpensTheFileChooserAndThePageGetsTheChosenFile) {
    write_text(scratch_ / "chosen note.md", "# a note\n");
    ASSERT_NO_FATAL_FAILURE(start("file"));
    ASSERT_NO_FATAL_FAILURE(click_main_window());

    const auto windows = x11_.wait_for_windows_of(shell_->pid(), 2, launch_timeout);
    ASSERT_TRUE(windows) << "no file chooser appeared";
    const auto chooser = std::ranges::find_if(*windows, [&](XWindowId w) { return w != main_; });
    ASSERT_NE(chooser, windows->end());
    const auto chosen = [&]() -> std::optional<std::string> {
        for (const auto& run : shell_->backend_runs()) {
            for (const auto& request : run.requests) {
                if (request.starts_with("GET /chosen?")) {
                    return request;
                }
            }
        }
        return std::nullopt;
    };
    // Typing a path into the chooser, as a user may: Ctrl+L opens the location field, Ctrl+A
    // makes the typing replace whatever it holds. On a busy machine keys can reach the chooser
    // before it has taken the focus, so a chooser still open after an attempt gets another.
    std::optional<std::string> chosen_request;
    for (int attempt = 0; attempt < 4 && !chosen_request && x11_.exists(*chooser); ++attempt) {
        run_tool(display_, scratch_, "xdotool",
                 {"windowactivate", "--sync", std::to_string(*chooser), "key", "--clearmodifiers",
                  "ctrl+l", "ctrl+a"});
        run_tool(display_, scratch_, "xdotool",
                 {"type", "--delay", "20", (scratch_ / "chosen note.md").string()});
        // The location field completes what was typed in the background; a Return before that
        // is done only takes the completion.
        std::this_thread::sleep_for(1s);
        run_tool(display_, scratch_, "xdotool", {"key", "Return"});
        chosen_request = poll_until(10s, chosen);
    }
    if (!chosen_request) {
        chosen_request = poll_until(launch_timeout, chosen);
    }
    ASSERT_TRUE(chosen_request) << "the page never reported a chosen file";
    EXPECT_TRUE(chosen_request->starts_with("GET /chosen?name=chosen%20note.md "))
        << *chosen_request;
    close_and_expect_clean_exit();
}

TEST_F(DesktopIntegrationTest, WindowsCarryTheApplicationIdentifierAndTheCacheHasItsOwnFolder) {
    ASSERT_NO_FATAL_FAILURE(start("file"));
    const std::string wm_class =
        run_tool(display_, scratch_, "xprop", {"-id", std::to_string(main_), "WM_CLASS"});
    EXPECT_EQ(wm_class, "WM_CLASS(STRING) = \"" + std::string(application_identifier) + "\", \"" +
                            application_identifier + "\"\n");
    close_and_expect_clean_exit();

    // The harness points XDG_CACHE_HOME at the run's cache/ folder.
    const auto cache = shell_->run_dir() / "cache" / application_identifier;
    ASSERT_TRUE(std::filesystem::is_directory(cache)) << "no cache folder " << cache;
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(cache).permissions() & (perms::group_all | perms::others_all),
              perms::none);
    EXPECT_TRUE(std::filesystem::is_directory(shell_->data_home() / application_identifier));
}

// Pop-outs: windows that the backend's pages open for themselves (BREVIX_DEMO_POPOUT).
class PopoutTest : public DesktopIntegrationTest {
protected:
    void start_opener(const std::string& steps) {
        RunOptions options;
        options.environment.emplace_back("BREVIX_DEMO_POPOUT", steps);
        options.environment.emplace_back("XDG_DATA_DIRS", browser_.data_dirs());
        shell_.emplace(install_, display_, options);
        ASSERT_NO_FATAL_FAILURE(wait_for_main_window(*shell_, &main_));
        ASSERT_TRUE(wait_for_backend_page(main_)) << "the opener page never covered the window";
    }

    // Near the window's lower right corner, which a pop-out cascaded from it leaves bare.
    void click(XWindowId window) {
        const auto area = x11_.inner_geometry(window);
        ASSERT_TRUE(area);
        run_tool(display_, scratch_, "xdotool",
                 {"mousemove", std::to_string(area->x + area->width * 9 / 10),
                  std::to_string(area->y + area->height * 9 / 10), "click", "1"});
    }

    // The shell's next viewable window beside those `known`.
    [[nodiscard]] std::optional<XWindowId> wait_for_window_beside(
        const std::vector<XWindowId>& known) {
        std::optional<XWindowId> found;
        poll_until(launch_timeout, [&] {
            for (const XWindowId window : viewable_windows_of(shell_->pid())) {
                if (std::ranges::find(known, window) == known.end()) {
                    found = window;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    [[nodiscard]] bool wait_for_report(const std::string& query) {
        return poll_until(launch_timeout, [&] {
            return std::ranges::count(report_queries(shell_->backend_runs()), query) > 0;
        });
    }

    void type_into(XWindowId window, const std::vector<std::string>& keys) {
        std::vector<std::string> arguments{"windowactivate", "--sync", std::to_string(window),
                                           "key", "--clearmodifiers"};
        arguments.insert(arguments.end(), keys.begin(), keys.end());
        run_tool(display_, scratch_, "xdotool", arguments);
    }

    void expect_alive(const std::vector<XWindowId>& windows) {
        for (const XWindowId window : windows) {
            EXPECT_TRUE(x11_.is_viewable(window)) << "window " << window << " went away";
        }
        EXPECT_TRUE(shell_->running()) << shell_->stderr_text();
        EXPECT_FALSE(shell_->backend_side_processes().empty()) << "the backend was ended";
    }

    // Closes the main window and follows the exit: every pop-out is gone before the
    // backend's last process, and the shell ends well.
    void close_main_and_expect_popouts_gone_first(const std::vector<XWindowId>& popouts) {
        x11_.request_close(main_);
        bool backend_outlived_by_a_popout = false;
        poll_until(exit_timeout, [&] {
            const bool backend_gone = shell_->backend_side_processes().empty();
            const bool popout_left = std::ranges::any_of(
                popouts, [&](XWindowId popout) { return x11_.is_viewable(popout); });
            backend_outlived_by_a_popout = backend_outlived_by_a_popout || (backend_gone && popout_left);
            return backend_gone && !popout_left && !shell_->running();
        });
        EXPECT_FALSE(backend_outlived_by_a_popout) << "a pop-out was still on screen after the stop";
        EXPECT_EQ(shell_->wait_for_exit(exit_timeout), exited_with(0)) << shell_->stderr_text();
        for (const XWindowId popout : popouts) {
            EXPECT_FALSE(x11_.is_viewable(popout));
        }
        EXPECT_TRUE(shell_->backend_side_processes().empty()) << "the backend outlived the shell";
    }
};

TEST_F(PopoutTest, BlankAndOwnOriginWindowsOpenAsPopoutsAndCloseWithTheMainWindow) {
    struct Case {
        std::string step;
        std::string title;
        Size inner;
        std::optional<std::pair<int, int>> frame_at;  // none: cascaded from the main window
        std::string report;
    };
    const std::vector<Case> cases = {
        {"blank;width=500,height=300", "Written", {500, 300}, std::nullopt,
         "event=written&opener=true"},
        {"page:/popout?nested", "Pop-out page", {960, 640}, std::nullopt,
         "event=popout&mode=nested&opener=/"},
        {"page:/popout?nested;left=100,top=150,width=400,height=320", "Pop-out page", {400, 320},
         std::pair{100, 150}, "event=popout&mode=nested&opener=/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        ASSERT_NO_FATAL_FAILURE(start_opener(c.step));
        ASSERT_NO_FATAL_FAILURE(click(main_));
        const auto popout = wait_for_window_beside({main_});
        ASSERT_TRUE(popout) << "no pop-out; standard error:\n" << shell_->stderr_text();
        EXPECT_TRUE(wait_for_backend_page(*popout)) << "the pop-out never showed its page";
        EXPECT_TRUE(wait_for_report(c.report))
            << joined_lines(report_queries(shell_->backend_runs()));
        EXPECT_TRUE(poll_until(launch_timeout, [&] { return x11_.title(*popout) == c.title; }))
            << x11_.title(*popout);
        const auto inner = x11_.inner_geometry(*popout);
        const auto opener = x11_.inner_geometry(main_);
        ASSERT_TRUE(inner && opener);
        EXPECT_EQ((Size{inner->width, inner->height}), c.inner);
        if (c.frame_at) {
            const auto frame = x11_.frame_extents(*popout);  // left, right, top, bottom
            ASSERT_TRUE(frame && frame->size() == 4);
            EXPECT_EQ(inner->x - (*frame)[0], c.frame_at->first);
            EXPECT_EQ(inner->y - (*frame)[2], c.frame_at->second);
        } else {
            EXPECT_EQ(inner->x - opener->x, 32);
            EXPECT_EQ(inner->y - opener->y, 32);
        }
        const auto hints = x11_.motif_hints(*popout);
        EXPECT_FALSE(hints && hints->decorations_set && hints->decorations == 0)
            << "the pop-out has no frame";
        EXPECT_TRUE(browser_.addresses().empty()) << joined_lines(browser_.addresses());
        ASSERT_NO_FATAL_FAILURE(close_main_and_expect_popouts_gone_first({*popout}));
        shell_.reset();
    }
}

TEST_F(PopoutTest, ClosingAPopoutOrItsWindowCloseEndsNothingElseAndNestedOnesWork) {
    ASSERT_NO_FATAL_FAILURE(start_opener("page:/popout?nest page:/popout?close"));
    ASSERT_NO_FATAL_FAILURE(click(main_));
    const auto first = wait_for_window_beside({main_});
    ASSERT_TRUE(first);
    ASSERT_TRUE(wait_for_report("event=popout&mode=nest&opener=/"));
    ASSERT_TRUE(wait_for_backend_page(*first));

    // A pop-out's page opens one of its own, whose opener is that pop-out.
    ASSERT_NO_FATAL_FAILURE(click(*first));
    const auto nested = wait_for_window_beside({main_, *first});
    ASSERT_TRUE(nested) << shell_->stderr_text();
    EXPECT_TRUE(wait_for_report("event=popout&mode=nested&opener=/popout"));
    ASSERT_TRUE(wait_for_backend_page(*nested));
    x11_.request_close(*nested);
    EXPECT_TRUE(poll_until(launch_timeout, [&] { return !x11_.is_viewable(*nested); }));
    std::this_thread::sleep_for(1s);  // time for a wrongly wider close to show
    expect_alive({main_, *first});

    // window.close() from the pop-out's own page.
    ASSERT_NO_FATAL_FAILURE(click(main_));
    const auto closing = wait_for_window_beside({main_, *first});
    ASSERT_TRUE(closing);
    ASSERT_TRUE(wait_for_report("event=popout&mode=close&opener=/"));
    ASSERT_TRUE(wait_for_backend_page(*closing));
    ASSERT_NO_FATAL_FAILURE(click(*closing));
    EXPECT_TRUE(poll_until(launch_timeout, [&] { return !x11_.is_viewable(*closing); }))
        << "window.close() left the pop-out open";
    std::this_thread::sleep_for(1s);
    expect_alive({main_, *first});

    ASSERT_NO_FATAL_FAILURE(close_main_and_expect_popouts_gone_first({*first}));
}

TEST_F(PopoutTest, UnsavedWorkInAPopoutIsAskedAtTheMainWindowsCloseStayingKeepsEveryWindow) {
    ASSERT_NO_FATAL_FAILURE(start_opener("page:/popout?unsaved"));
    ASSERT_NO_FATAL_FAILURE(click(main_));
    const auto popout = wait_for_window_beside({main_});
    ASSERT_TRUE(popout);
    ASSERT_TRUE(wait_for_report("event=popout&mode=unsaved&opener=/"));
    ASSERT_TRUE(wait_for_backend_page(*popout));
    ASSERT_NO_FATAL_FAILURE(click(*popout));
    run_tool(display_, scratch_, "xdotool", {"type", "--delay", "20", "draft"});

    x11_.request_close(main_);
    auto dialog = wait_for_window_beside({main_, *popout});
    ASSERT_TRUE(dialog) << "no question for the pop-out's unsaved work";
    EXPECT_EQ(x11_.title(*dialog), "Brevix");
    type_into(*dialog, {"Return"});  // the default: stay
    ASSERT_TRUE(poll_until(10s, [&] { return !x11_.exists(*dialog); }));
    std::this_thread::sleep_for(1s);
    expect_alive({main_, *popout});

    x11_.request_close(main_);
    dialog = wait_for_window_beside({main_, *popout});
    ASSERT_TRUE(dialog) << "staying once does not stop the next close from asking";
    type_into(*dialog, {"shift+Tab", "Return"});  // leave
    ASSERT_NO_FATAL_FAILURE(close_main_and_expect_popouts_gone_first({*popout}));
}

TEST_F(PopoutTest, APopoutThatHangsWhenAskedDoesNotKeepTheMainWindowFromClosing) {
    ASSERT_NO_FATAL_FAILURE(start_opener("page:/popout?hang"));
    ASSERT_NO_FATAL_FAILURE(click(main_));
    const auto popout = wait_for_window_beside({main_});
    ASSERT_TRUE(popout);
    ASSERT_TRUE(wait_for_report("event=popout&mode=hang&opener=/"));
    x11_.request_close(main_);
    // As for the main window's own page: a close once the page has had its time closes
    // without it, unless the engine gave up on the page first.
    if (!poll_until(3s, [&] { return !x11_.exists(main_); })) {
        x11_.request_close(main_);
    }
    ASSERT_NO_FATAL_FAILURE(close_main_and_expect_popouts_gone_first({*popout}));
}

TEST_F(PopoutTest, APopoutKeepsToTheBackendAndHandsOtherOriginsToTheDefaultBrowser) {
    ASSERT_NO_FATAL_FAILURE(start_opener("page:/popout?elsewhere"));
    ASSERT_NO_FATAL_FAILURE(click(main_));
    const auto popout = wait_for_window_beside({main_});
    ASSERT_TRUE(popout);
    ASSERT_TRUE(wait_for_report("event=popout&mode=elsewhere&opener=/"));
    ASSERT_TRUE(wait_for_backend_page(*popout));
    const auto run = shell_->wait_for_backend_start();
    ASSERT_TRUE(run && run->listening_port);
    const std::string elsewhere = "http://localhost:" + std::to_string(*run->listening_port);

    // A new window elsewhere, then its own page sent elsewhere.
    ASSERT_NO_FATAL_FAILURE(click(*popout));
    ASSERT_TRUE(poll_until(launch_timeout, [&] { return browser_.addresses().size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(click(*popout));
    EXPECT_TRUE(poll_until(launch_timeout, [&] {
        return browser_.addresses() ==
               std::vector<std::string>{elsewhere + "/opened", elsewhere + "/assigned"};
    })) << joined_lines(browser_.addresses());
    EXPECT_EQ(viewable_windows_of(shell_->pid()).size(), 2U);
    EXPECT_TRUE(wait_for_backend_page(*popout));
    EXPECT_EQ(x11_.title(*popout), "Pop-out page");
    ASSERT_NO_FATAL_FAILURE(close_main_and_expect_popouts_gone_first({*popout}));
}

}  // namespace
}  // namespace brevix::e2e
