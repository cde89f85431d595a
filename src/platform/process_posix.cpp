#include "platform/posix_object.hpp"
#include "platform/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/error_text.hpp"
#include "platform/process_tree_linux.hpp"

extern char** environ;

namespace brevix::platform {

struct ChildProcess::Native {
    // Whether `child` still holds its identifier: started and not yet waited for. Only then
    // does the identifier surely name this child and nothing the system reused it for.
    static bool holds_identifier(const ChildProcess& child) {
        return child.id_ != 0 && !child.waited_;
    }
};

namespace {

int exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return wait_status;
}

using SpawnFileActions = PosixObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                     ::posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    PosixObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

std::unexpected<Error> spawn_failure(int error) {
    return fail(os_error_text(error), error);
}

// The child starts with no blocked signal and every disposition at its default: a shell that
// ignores SIGPIPE or blocks signals in its threads must not pass that on to the backend,
// which could then not be stopped or would misbehave on a closed connection.
int prepare_clean_signals(SpawnAttributes& attributes) {
    sigset_t none{};
    sigset_t all{};
    sigemptyset(&none);
    sigfillset(&all);
    if (const int error = ::posix_spawnattr_setsigmask(attributes.get(), &none); error != 0) {
        return error;
    }
    if (const int error = ::posix_spawnattr_setsigdefault(attributes.get(), &all); error != 0) {
        return error;
    }
    return ::posix_spawnattr_setflags(attributes.get(),
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      waited_(std::exchange(other.waited_, true)),
      exit_status_(std::exchange(other.exit_status_, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        ChildProcess old(std::move(*this));
        id_ = std::exchange(other.id_, 0);
        waited_ = std::exchange(other.waited_, true);
        exit_status_ = std::exchange(other.exit_status_, 0);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    // Never block here: a child still running stays a zombie once it ends, which keeps its
    // identifier from being reused for as long as the shell lives. One that has already
    // ended is reaped now.
    if (Native::holds_identifier(*this)) {
        int status = 0;
        (void)::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
    }
}

Result<int> ChildProcess::wait() {
    if (id_ == 0) {
        return fail("there is no process to wait for", ECHILD);
    }
    if (waited_) {
        return exit_status_;
    }
    int status = 0;
    for (;;) {
        if (::waitpid(static_cast<pid_t>(id_), &status, 0) >= 0) {
            break;
        }
        if (errno != EINTR) {
            const int error = errno;
            return fail(os_error_text(error), error);
        }
    }
    waited_ = true;
    exit_status_ = exit_status_of(status);
    return exit_status_;
}

Result<ChildProcess> spawn_process(const ProcessLaunch& launch) {
    // The child changes its directory before it runs the program, so a relative program
    // would otherwise be looked up from the wrong place.
    std::error_code path_error;
    const std::filesystem::path program = std::filesystem::absolute(launch.program, path_error);
    if (path_error) {
        return fail(os_error_text(path_error.value()), path_error.value());
    }

    SpawnFileActions actions;
    if (actions.init_error() != 0) {
        return spawn_failure(actions.init_error());
    }
    if (!launch.working_directory.empty()) {
        if (const int error = ::posix_spawn_file_actions_addchdir_np(
                actions.get(), launch.working_directory.c_str());
            error != 0) {
            return spawn_failure(error);
        }
    }
    // Whatever the shell holds without close-on-exec (its own or a library's) stays behind.
    if (const int error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
        error != 0) {
        return spawn_failure(error);
    }

    SpawnAttributes attributes;
    if (attributes.init_error() != 0) {
        return spawn_failure(attributes.init_error());
    }
    if (const int error = prepare_clean_signals(attributes); error != 0) {
        return spawn_failure(error);
    }

    std::string program_text = program.string();
    std::vector<std::string> argument_texts = launch.arguments;
    std::vector<char*> argv;
    argv.reserve(argument_texts.size() + 2);
    argv.push_back(program_text.data());
    for (auto& argument : argument_texts) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // glibc reports a failing exec (missing file, no permission, not a program) here, as
    // the result of posix_spawn itself.
    if (const int error = ::posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(),
                                        argv.data(), environ);
        error != 0) {
        return spawn_failure(error);
    }

    ChildProcess child;
    child.id_ = static_cast<std::uint32_t>(pid);
    child.waited_ = false;
    return child;
}

void end_process_tree(const ChildProcess& child) {
    if (!ChildProcess::Native::holds_identifier(child)) {
        return;
    }
    proc::end_tree_of(static_cast<pid_t>(child.id()));
}

std::string executable_file_name(std::string_view base) {
    return std::string(base);
}

}  // namespace brevix::platform
