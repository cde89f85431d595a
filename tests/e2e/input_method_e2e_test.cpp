// Chinese typed through a real input method framework: fcitx5 with its Chewing engine on a
// session bus of this test program's own, the keys of the standard Zhuyin layout sent
// through the X server to the real shell, and what reached the page's fields and the find
// bar read from what the demo backend's input page reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "harness/child_process.hpp"
#include "harness/display_session.hpp"
#include "harness/page_reports.hpp"
#include "harness/session_bus.hpp"
#include "harness/shell_process.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wait.hpp"
#include "harness/window_test.hpp"

namespace brevix::e2e {
namespace {

const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1600, .height = 1000}));

constexpr auto step_timeout = 20s;
constexpr auto exit_timeout = 20s;

// 中文 in the standard Zhuyin layout: ㄓ ㄨ ㄥ and the first tone (the space bar), ㄨ ㄣ and
// the second tone, then Return, which commits what the engine holds.
const std::vector<std::string> zhuyin_keys = {"5", "j", "slash", "space", "j", "p", "6", "Return"};
constexpr std::string_view committed = "中文";

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The framework, once for the whole program: a private session bus and fcitx5 on it, in a
// home of its own whose profile makes Chewing the one input method, active from the start.
class InputMethodFramework : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* part : {framework_program, chewing_addon, gtk_module}) {
            if (!std::filesystem::exists(part)) {
                skip_reason_ = std::string("no input method framework to type with: ") + part +
                               " is missing (scripts/install-deps.sh installs it)";
                return;
            }
        }
        bus_.emplace();

        write_text(dir_ / "home/.config/fcitx5/profile",
                   "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=chewing\n\n"
                   "[Groups/0/Items/0]\nName=chewing\nLayout=\n\n[GroupOrder]\n0=Default\n");
        write_text(dir_ / "home/.config/fcitx5/config", "[Behavior]\nActiveByDefault=True\n");
        SpawnOptions framework;
        framework.program = framework_program;
        // What a desktop would add (a tray icon, other protocols and frontends) has nothing
        // to talk to here; the GTK module reaches the framework through its D-Bus frontend.
        framework.arguments = {
            "--disable=wayland,waylandim,notificationitem,kimpanel,xim,"
            "ibusfrontend,fcitx4frontend,clipboard,quickphrase,unicode,"
            "emoji,spell,imselector,notifications"};
        framework.environment.set("HOME", (dir_ / "home").string())
            .set("XDG_CONFIG_HOME", (dir_ / "home/.config").string())
            .set("XDG_DATA_HOME", (dir_ / "home/.local/share").string())
            .set("DISPLAY", DisplayEnvironment::session().name())
            .set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        framework.stderr_path = dir_ / "fcitx5.txt";
        framework_ = ChildProcess::spawn(framework);
        ASSERT_TRUE(poll_until(15s, [&] { return bus_->name_has_owner("org.fcitx.Fcitx5"); }))
            << "fcitx5 did not come up on the bus: " << read_file(dir_ / "fcitx5.txt");
    }

    void TearDown() override {
        if (framework_.started()) {
            framework_.terminate();
        }
        bus_.reset();
    }

    [[nodiscard]] const std::optional<std::string>& skip_reason() const { return skip_reason_; }
    [[nodiscard]] const std::string& address() const { return bus_->address(); }
    [[nodiscard]] std::string log() const { return read_file(dir_ / "fcitx5.txt"); }

private:
    static constexpr const char* framework_program = "/usr/bin/fcitx5";
    static constexpr const char* chewing_addon = "/usr/share/fcitx5/addon/chewing.conf";
    static constexpr const char* gtk_module =
        "/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-fcitx5.so";

    TempDir dir_{"brevix-ime"};
    std::optional<SessionBus> bus_;
    ChildProcess framework_;
    std::optional<std::string> skip_reason_;
};

auto* const framework = [] {
    auto* environment = new InputMethodFramework;
    ::testing::AddGlobalTestEnvironment(environment);
    return environment;
}();

class InputMethodTest : public WindowTest {
protected:
    void SetUp() override {
        if (framework->skip_reason()) {
            GTEST_SKIP() << *framework->skip_reason();
        }
        RunOptions options;
        options.environment = {
            {"BREVIX_DEMO_INPUT", "1"},
            {"DBUS_SESSION_BUS_ADDRESS", framework->address()},
            {"GTK_IM_MODULE", "fcitx"},
            {"XMODIFIERS", "@im=fcitx"},
        };
        shell_.emplace(install_, display_, options);
        ASSERT_NO_FATAL_FAILURE(wait_for_main_window(*shell_, &main_));
        ASSERT_TRUE(poll_until(step_timeout, [&] { return page_height().has_value(); }))
            << "the input page never loaded";
        full_height_ = *page_height();
    }

    // The page's reports in the order it made them: the query of each /report request.
    [[nodiscard]] std::vector<std::string> reports() const {
        std::vector<std::string> queries = report_queries(shell_->backend_runs());
        // Each report is a request of its own, and a later one may arrive first.
        std::ranges::stable_sort(queries, {}, [](const std::string& q) {
            return std::stoi(query_field(q, "n").value_or("0"));
        });
        return queries;
    }
    template <class Predicate>
    bool wait_for_report(Predicate matches) {
        return poll_until(step_timeout, [&] { return std::ranges::any_of(reports(), matches); });
    }
    // The viewport's height as last reported: the find bar, while open, takes some of it.
    [[nodiscard]] std::optional<int> page_height() const {
        const auto all = reports();
        const auto last = std::ranges::find_if(all.rbegin(), all.rend(), [](const auto& q) {
            return query_field(q, "event") == "size";
        });
        return last == all.rend() ? std::nullopt
                                  : std::optional(std::stoi(*query_field(*last, "height")));
    }
    // What the page reported for `event` from element `id`, each report's "text", oldest first.
    [[nodiscard]] std::vector<std::string> texts_of(std::string_view event, std::string_view id,
                                                    std::optional<std::string> composing = {}) {
        std::vector<std::string> texts;
        for (const auto& q : reports()) {
            if (query_field(q, "event") == event && query_field(q, "id") == id &&
                (!composing || query_field(q, "composing") == composing)) {
                texts.push_back(query_field(q, "text").value_or(""));
            }
        }
        return texts;
    }
    [[nodiscard]] std::string described() const {
        std::string all;
        for (const auto& q : reports()) {
            all += "  " + q + "\n";
        }
        // fcitx5 buffers its log: most of it is there once it has ended.
        return "the page reported:\n" + all + "fcitx5's log so far:\n" + framework->log();
    }

    bool keys(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"windowactivate", "--sync", std::to_string(main_)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run_xdotool(display_.name(), all);
    }
    bool type_zhuyin() {
        std::vector<std::string> arguments = {"key", "--delay", "40"};
        arguments.insert(arguments.end(), zhuyin_keys.begin(), zhuyin_keys.end());
        return keys(arguments);
    }
    // Clicks at `fraction` of the window's height, in the middle of its width.
    bool click_at(double fraction) {
        const auto area = x11_.inner_geometry(main_);
        return area && keys({"mousemove", std::to_string(area->x + area->width / 2),
                             std::to_string(area->y + static_cast<int>(area->height * fraction)),
                             "click", "1"});
    }

    ShellInstall install_;
    std::optional<ShellProcess> shell_;
    XWindowId main_ = 0;
    int full_height_ = 0;
};

// The find bar first, while the page holds 中文 in one paragraph alone (and 中 in the one
// before it): a find for anything less, or for the keys as letters, selects elsewhere or
// nothing. Then each field, in the middle of its band.
TEST_F(InputMethodTest, ZhuyinReachesTheFindBarAndEveryFieldAsCommitted) {
    // Ctrl+F goes to the page first, so the keys wait until the bar is there to take them.
    ASSERT_TRUE(keys({"key", "ctrl+f"}));
    ASSERT_TRUE(poll_until(step_timeout, [&] { return page_height() < full_height_; }))
        << "the find bar did not open\n"
        << described();
    ASSERT_TRUE(type_zhuyin());
    EXPECT_TRUE(wait_for_report([&](const std::string& q) {
        return query_field(q, "event") == "selection" && query_field(q, "id") == "found" &&
               query_field(q, "text") == committed;
    })) << "find did not select 中文 in its paragraph\n"
        << described();
    ASSERT_TRUE(keys({"key", "Escape"}));
    ASSERT_TRUE(poll_until(step_timeout, [&] { return page_height() == full_height_; }))
        << "the find bar did not close\n"
        << described();

    struct Field {
        const char* id;
        double middle;  // of its band, as a fraction of the window's height
    };
    for (const Field field :
         {Field{"textarea", 0.375}, Field{"input", 0.6}, Field{"editable", 0.825}}) {
        SCOPED_TRACE(field.id);
        ASSERT_TRUE(click_at(field.middle));
        ASSERT_TRUE(wait_for_report([&](const std::string& q) {
            return query_field(q, "event") == "focus" && query_field(q, "id") == field.id;
        })) << described();
        ASSERT_TRUE(type_zhuyin());
        EXPECT_TRUE(poll_until(step_timeout, [&] {
            const auto done = texts_of("field", field.id, "0");
            return !done.empty() && done.back() == committed;
        })) << described();
        // The syllables were shown in the field while the engine held them.
        const auto composing = texts_of("field", field.id, "1");
        EXPECT_TRUE(std::ranges::any_of(
            composing, [](const std::string& text) { return text.starts_with("中"); }))
            << "no preedit in the field\n"
            << described();
    }
    // Nothing came after the commits (a Return that also reached the page, a stray letter):
    // by now each field's last report, composing or not, is still the committed text alone.
    for (const char* id : {"textarea", "input", "editable"}) {
        const auto all = texts_of("field", id);
        EXPECT_TRUE(!all.empty() && all.back() == committed) << id << "\n" << described();
    }
    ASSERT_TRUE(keys({"key", "ctrl+w"}));
    EXPECT_EQ(shell_->wait_for_exit(exit_timeout), exited_with(0)) << shell_->stderr_text();
}

}  // namespace
}  // namespace brevix::e2e
