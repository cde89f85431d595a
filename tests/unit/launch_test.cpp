/*
 * Follows the backend from its file on disk to a running process behind the main window: finding
 * the executable, picking a port, spawning, supervising and stopping. Files are laid out in a
 * fresh TempDir, and the spawning tests run real child processes. The supervising test adds a
 * FakeRuntime, whose loop thread carries out the window requests, and reads them back through
 * inspect; port_of then turns the recorded address into a port to probe. The running child is kept
 * in the BackendSlot of the app's state, so it has to be stopped through the app while that still
 * exists.
 */
#include "product/supervisor/launch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "fake_runtime.hpp"
#include "product/startup.hpp"
#include "platform/socket.hpp"
#include "product/supervisor/backend_slot.hpp"
#include "product/supervisor/readiness.hpp"
#include "product/supervisor/stop.hpp"

namespace brevix {
namespace {

namespace fs = std::filesystem;

// Owns a uniquely named folder for the length of a scope. It cannot be copied, since the first
// copy to go would delete the folder under the other.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X's in place, so it needs a writable string
        // and the path is taken from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "brevix-launch-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // With an error code remove_all reports a failure instead of throwing, which in a
        // destructor would end the program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Makes the parent folders first, because opening a file for writing does not. The stream is a
// temporary that closes at the end of its statement, so the content is on file before a caller
// runs it; a program still open for writing cannot be executed.
void write_file(const fs::path& path, std::string_view content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

TEST(LaunchDecimal, PlainDigits) {
    EXPECT_EQ(decimal(0), "0");
    EXPECT_EQ(decimal(7), "7");
    EXPECT_EQ(decimal(65535), "65535");
    EXPECT_EQ(decimal(4294967295), "4294967295");
    // The largest value has twenty digits, the longest text the function has to produce.
    EXPECT_EQ(decimal(UINT64_MAX), "18446744073709551615");
}

TEST(LaunchFind, FirstCandidateThatIsARegularFileWins) {
    // Which of the two candidates exist and what they are, and which one must be chosen.
    enum class Entry { none, file, directory, link_to_file, dangling_link };
    struct Case {
        std::string_view name;
        Entry first;
        Entry second;
        std::optional<std::size_t> chosen;
    };
    const Case cases[] = {
        {"both present", Entry::file, Entry::file, 0},
        {"only the first", Entry::file, Entry::none, 0},
        {"only the second", Entry::none, Entry::file, 1},
        {"first is a directory", Entry::directory, Entry::file, 1},
        {"first is a directory, no second", Entry::directory, Entry::none, std::nullopt},
        {"first links to a regular file", Entry::link_to_file, Entry::none, 0},
        {"first is a dangling link", Entry::dangling_link, Entry::file, 1},
        {"second is a directory", Entry::none, Entry::directory, std::nullopt},
        {"none", Entry::none, Entry::none, std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so no entry of an earlier one can be found by mistake.
        const TempDir resources;
        const auto candidates = backend_candidates(resources.path());
        // Without an executable suffix the second candidate's folder is the first candidate's
        // path, so a second candidate makes the first a directory.
        const bool second_inside_first = candidates[1].parent_path() == candidates[0];
        // Without a suffix this skips two cases, both present and the dangling link with a second
        // file, as a path cannot be a file or link and a folder at once. A first candidate that is
        // a directory fits the layout and is still tested.
        if (second_inside_first && c.second != Entry::none && c.first != Entry::none &&
            c.first != Entry::directory) {
            continue;
        }
        const auto make = [&](Entry entry, const fs::path& at) {
            switch (entry) {
                case Entry::none:
                    break;
                case Entry::file:
                    write_file(at);
                    break;
                case Entry::directory:
                    fs::create_directories(at);
                    break;
                case Entry::link_to_file:
                    // The target lies outside the backend folder, so the search can reach it only
                    // by following the link.
                    write_file(resources.path() / "elsewhere" / "real");
                    fs::create_directories(at.parent_path());
                    fs::create_symlink(resources.path() / "elsewhere" / "real", at);
                    break;
                case Entry::dangling_link:
                    fs::create_directories(at.parent_path());
                    fs::create_symlink(resources.path() / "missing", at);
                    break;
            }
        };
        make(c.second, candidates[1]);
        make(c.first, candidates[0]);

        const auto found = find_backend_executable(resources.path());
        if (c.chosen) {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(*found, candidates[*c.chosen]) << c.name;
        } else {
            EXPECT_FALSE(found) << c.name;
        }
    }
}

// Only a missing backend is "not found"; a path the system cannot look at is an error of its
// own, with the system's text.
TEST(LaunchFind, LookupErrorTellsMissingFromUnreadable) {
    const TempDir resources;
    EXPECT_FALSE(backend_lookup_error(resources.path())) << "nothing installed: missing";
    fs::create_directories(resources.path() / "backend");
    EXPECT_FALSE(backend_lookup_error(resources.path())) << "empty folder: missing";

    // A name longer than any a file system takes makes every candidate's path too long.
    const fs::path too_long = resources.path() / std::string(300, 'x');
    // The search itself just finds nothing here, as it does for a missing backend;
    // backend_lookup_error is what tells the two apart.
    EXPECT_FALSE(find_backend_executable(too_long));
    const auto error = backend_lookup_error(too_long);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ENAMETOOLONG);
    EXPECT_NE(error->message.find("(os error"), std::string::npos) << error->message;
}

TEST(LaunchFind, CandidatesLieInTheBackendFolder) {
    const fs::path root = "/opt/brevix";
    const auto candidates = backend_candidates(root);
    EXPECT_EQ(candidates[0], root / "backend" / backend_file_name());
    // The second candidate lies one folder deeper. The file name may carry a platform's executable
    // suffix, hence the check of its beginning only.
    EXPECT_EQ(candidates[1], root / "backend" / "velmar-backend" / backend_file_name());
    EXPECT_TRUE(backend_file_name().starts_with("velmar-backend"));
}

TEST(LaunchPort, PickedPortIsFreeAgainAtOnce) {
    const auto port = pick_free_port();
    ASSERT_TRUE(port) << port.error().message;
    // Port 0 asks the system to choose when binding, so it can never be the port that was picked.
    EXPECT_NE(*port, 0);
    // The picking socket is closed: the backend can bind the port right away.
    EXPECT_TRUE(platform::listen_loopback(*port, 1));
}

TEST(LaunchSpawn, OneArgumentInTheExecutablesFolder) {
    const TempDir resources;
    const fs::path program = backend_candidates(resources.path())[1];
    // The script writes its argument count and first argument to a relative path. The record lands
    // beside the program only if the child was started in that folder, and 1|4242 shows that the
    // port is the sole argument.
    write_file(program, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > launched\n");
    fs::permissions(program, fs::perms::owner_all);

    auto child = spawn_backend(program, 4242);
    ASSERT_TRUE(child) << child.error().message;
    // The record is read after the child has ended; earlier it could be missing or half written.
    const auto ended = child->wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(ended && *ended);

    std::ifstream record(program.parent_path() / "launched");
    std::string line;
    std::getline(record, line);
    EXPECT_EQ(line, "1|4242");
}

TEST(LaunchSpawn, FailureCarriesTheSystemsText) {
    const TempDir resources;
    const fs::path program = backend_candidates(resources.path())[0];
    // The file exists, so this is a failure to execute and not a missing backend. It must come
    // back from spawn_backend itself, with the code repeated at the end of the text: code 13 ends
    // in (os error 13).
    write_file(program, "not a program");  // no execute permission

    const auto child = spawn_backend(program, 4242);
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().code, 0);
    EXPECT_TRUE(child.error().message.ends_with(
        " (os error " + decimal(static_cast<std::uint64_t>(child.error().code)) + ")"))
        << child.error().message;
}

std::optional<std::uint16_t> port_of(const std::string& url) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!url.starts_with(prefix) || !url.ends_with("/")) {
        return std::nullopt;
    }
    // The prefix ends in a colon and the address in a slash, so the two cannot overlap and the
    // length here does not go below zero.
    const std::string_view digits(url.data() + prefix.size(), url.size() - prefix.size() - 1);
    std::uint16_t port = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return port;
}

TEST(LaunchSupervise, StartsTheBackendAndOpensTheMainWindowOnItsPort) {
    const TempDir resources;
    const fs::path installed = backend_candidates(resources.path())[0];
    fs::create_directories(installed.parent_path());
    // A link to the demo backend stands in the first candidate's place, which the search accepts
    // because the link leads to a regular file.
    fs::create_symlink(BREVIX_DEMO_BACKEND, installed);

    auto runtime = std::make_shared<testing::FakeRuntime>();
    runtime->open_window("splash");
    const shell::App app(runtime);
    // However the checks below end, the backend does not outlive the test.
    const struct StopAtEnd {
        const shell::App& app;
        // A failed ASSERT returns from the test, and this destructor still runs, before app is
        // destroyed. After a full run it is the second stop, so stop_backend has to bear being
        // called with the backend already gone.
        ~StopAtEnd() { stop_backend(app); }
    } stop_at_end{app};

    supervise_backend(app, resources.path());

    // The lambda returns a value, and ASSERT contains a bare return, so it uses EXPECT and hands
    // back nothing on a mismatch; the ASSERT after it ends the test.
    const auto port = runtime->inspect([&]() -> std::optional<std::uint16_t> {
        EXPECT_TRUE(runtime->evals.empty()) << "no failure was reported";
        EXPECT_TRUE(runtime->exits.empty());
        EXPECT_EQ(runtime->closes, std::vector<std::string>{"splash"});
        if (runtime->created.size() != 1) {
            return std::nullopt;
        }
        const auto* url = std::get_if<shell::ExternalUrl>(&runtime->created[0].content);
        return url ? port_of(url->url) : std::nullopt;
    });
    ASSERT_TRUE(port) << "the main window opens on http://127.0.0.1:<port>/";

    const auto slot = app.state().get<BackendSlot>();
    ASSERT_TRUE(slot);
    EXPECT_TRUE(slot->child);
    EXPECT_TRUE(probe_health_once(*port)) << "the backend serves the main window's port";

    stop_backend(app);
    // Probed straight after the stop: the backend must no longer answer by the time stop_backend
    // returns.
    EXPECT_FALSE(probe_health_once(*port));
}

}  // namespace
}  // namespace brevix
