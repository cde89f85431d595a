#include "platform/instance_claim_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error_text.hpp"

namespace brevix::platform {

namespace {

constexpr int listen_backlog = 16;
// Longer than any answer; what is beyond is not read.
constexpr std::size_t longest_answer = 64;

Result<void> system_failure(const std::string& what) {
    const int error = errno;
    return fail(what + ": " + os_error_text(error), error);
}

// A folder that only this user can change, open for the names inside it. Another user able
// to write there could put a socket of theirs in place of ours.
Result<UniqueFd> open_private_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        return fail("cannot open the folder " + folder.string() + ": " + os_error_text(error),
                    error);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        const int error = errno;
        return fail("cannot read the folder " + folder.string() + ": " + os_error_text(error),
                    error);
    }
    if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail("the folder " + folder.string() +
                    " is not this user's own (another owner, or writable by others)");
    }
    return fd;
}

// XDG_RUNTIME_DIR when it is set and the user's own: it lives as long as the user's session
// and is on a file system that is never shared between machines. Else the data folder, made
// when it does not exist yet.
struct ClaimFolder {
    UniqueFd fd;
    std::filesystem::path path;
};

Result<ClaimFolder> open_claim_folder(const std::filesystem::path& data_folder) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        const std::filesystem::path runtime_dir(runtime);
        if (runtime_dir.is_absolute()) {
            if (auto folder = open_private_folder(runtime_dir)) {
                return ClaimFolder{std::move(*folder), runtime_dir};
            }
        }
    }
    std::error_code ignored;
    std::filesystem::create_directories(data_folder.parent_path(), ignored);
    if (::mkdir(data_folder.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        return fail("cannot make the folder " + data_folder.string() + ": " + os_error_text(error),
                    error);
    }
    auto folder = open_private_folder(data_folder);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return ClaimFolder{std::move(*folder), data_folder};
}

std::string socket_file_name(std::string_view name) {
    return std::string(name) + ".socket";
}

// The socket's path in the folder, or, when that is too long for a socket address (a deep
// data folder), the same file reached through the folder already opened and checked.
sockaddr_un socket_address(const ClaimFolder& folder, std::string_view name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder.path / socket_file_name(name)).string();
    if (path.size() >= sizeof address.sun_path) {
        path = "/proc/self/fd/" + std::to_string(folder.fd.get()) + "/" + socket_file_name(name);
    }
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    return address;
}

}  // namespace

InstanceClaim::InstanceClaim(std::unique_ptr<InstanceClaimHandles> handles)
    : handles_(std::move(handles)) {}
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&&) noexcept = default;
InstanceClaim::~InstanceClaim() = default;

Result<std::optional<InstanceClaim>> try_claim_instance(const std::filesystem::path& data_folder,
                                                        std::string_view name) {
    auto folder = open_claim_folder(data_folder);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const std::string lock_name = std::string(name) + ".lock";
    UniqueFd lock(::openat(folder->fd.get(), lock_name.c_str(),
                           O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
        return std::unexpected(
            system_failure("cannot open the instance lock " + lock_name).error());
    }
    int locked = 0;
    while ((locked = ::flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        if (errno == EWOULDBLOCK) {
            return std::optional<InstanceClaim>();
        }
        return std::unexpected(system_failure("cannot lock " + lock_name).error());
    }

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) {
        return std::unexpected(system_failure("cannot open the instance socket").error());
    }
    // Whatever is there was left by an instance that no longer holds the lock.
    const std::string socket_name = socket_file_name(name);
    if (::unlinkat(folder->fd.get(), socket_name.c_str(), 0) != 0 && errno != ENOENT) {
        return std::unexpected(system_failure("cannot remove the old " + socket_name).error());
    }
    const sockaddr_un address = socket_address(*folder, name);
    // The socket file is made with the process's mask; no moment may exist in which another
    // user could connect. The process has a single thread here, so the mask is its alone.
    const mode_t previous_mask = ::umask(0177);
    const int bound =
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_error = errno;
    ::umask(previous_mask);
    if (bound != 0) {
        errno = bind_error;
        return std::unexpected(system_failure("cannot bind the instance socket").error());
    }
    if (::listen(listener.get(), listen_backlog) != 0) {
        return std::unexpected(system_failure("cannot listen on the instance socket").error());
    }
    auto handles = std::make_unique<InstanceClaimHandles>();
    handles->lock = std::move(lock);
    handles->listener = std::move(listener);
    return std::optional<InstanceClaim>(InstanceClaim(std::move(handles)));
}

Result<std::string> ask_running_instance(const std::filesystem::path& data_folder,
                                         std::string_view name, std::string_view request,
                                         std::chrono::steady_clock::time_point deadline) {
    auto folder = open_claim_folder(data_folder);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    UniqueFd channel(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!channel) {
        return std::unexpected(system_failure("cannot open a socket").error());
    }
    const sockaddr_un address = socket_address(*folder, name);
    if (::connect(channel.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
        // Not listening yet, gone, or its queue full (EAGAIN): the caller tries again.
        return std::unexpected(system_failure("cannot reach the running instance").error());
    }
    // Only a process of this user is told anything, and only its answer is believed.
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(channel.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
        peer.uid != ::geteuid()) {
        return fail("the instance socket belongs to another user");
    }
    // A few bytes into an empty socket buffer: sent whole or not at all.
    if (::send(channel.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return std::unexpected(system_failure("cannot send to the running instance").error());
    }
    std::string answer;
    while (!answer.ends_with('\n') && answer.size() < longest_answer) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return fail("the running instance did not answer in time");
        }
        pollfd waiting{channel.get(), POLLIN, 0};
        const int ready =
            ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) {
            return std::unexpected(system_failure("cannot wait for the running instance").error());
        }
        if (ready <= 0) {
            continue;
        }
        std::array<char, longest_answer> buffer{};
        const ssize_t count = ::recv(channel.get(), buffer.data(), buffer.size(), 0);
        if (count == 0 || (count < 0 && errno == ECONNRESET)) {
            break;  // the instance ended, or closed without a word
        }
        if (count < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return std::unexpected(
                system_failure("cannot read the running instance's answer").error());
        }
        answer.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return answer;
}

}  // namespace brevix::platform
