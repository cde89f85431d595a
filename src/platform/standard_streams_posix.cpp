#include "platform/standard_streams.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace brevix::platform {

namespace {

constexpr int standard_error = 2;

// A descriptor of its own for the same pipe or terminal, in non-blocking mode: setting
// O_NONBLOCK on descriptor 2 itself would change the stream that the parent (and every
// child) shares with the shell. -1 where a separate opening is impossible.
int open_nonblocking_writer() noexcept {
    // A pipe whose reader has gone cannot be opened for writing; nobody would read the line.
    return ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

enum class Route { plain_write, nonblocking_copy, polled_pipe, socket, nowhere };

struct ErrorStream {
    Route route = Route::nowhere;
    int descriptor = -1;
};

ErrorStream find_error_stream() noexcept {
    struct stat info {};
    if (::fstat(standard_error, &info) != 0) {
        return {};
    }
    if (S_ISSOCK(info.st_mode)) {
        return {Route::socket, standard_error};
    }
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        if (const int copy = open_nonblocking_writer(); copy >= 0) {
            return {Route::nonblocking_copy, copy};
        }
        // A pipe that cannot be opened (another user's, or one with no reader left) is
        // written to as it is when it has room; a terminal that cannot is written to as it
        // is, since only a terminal held by flow control would block.
        return S_ISCHR(info.st_mode) ? ErrorStream{Route::plain_write, standard_error}
                                     : ErrorStream{Route::polled_pipe, standard_error};
    }
    return {Route::plain_write, standard_error};
}

void mark_close_on_exec(int descriptor) noexcept {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
        (void)::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

void ensure_standard_streams() noexcept {
    for (int descriptor = 0; descriptor <= standard_error; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // open() gives the lowest free number, which is this one.
        const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            (void)::dup2(opened, descriptor);
            (void)::close(opened);
        }
    }
}

void keep_inherited_descriptors_from_children() noexcept {
    // Linux 5.11 and later mark them all in one call.
    if (::close_range(standard_error + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        mark_each_descriptor_close_on_exec();
    }
}

void mark_each_descriptor_close_on_exec() noexcept {
    DIR* const listed = ::opendir("/proc/self/fd");
    if (listed == nullptr) {
        // No /proc: every number the process may hold.
        const long limit = ::sysconf(_SC_OPEN_MAX);
        for (int descriptor = standard_error + 1; descriptor < limit; ++descriptor) {
            mark_close_on_exec(descriptor);
        }
        return;
    }
    // The listing's own descriptor is marked already and is closed with it.
    while (const dirent* entry = ::readdir(listed)) {
        const std::string_view name(entry->d_name);
        int descriptor = -1;
        const auto [end, error] =
            std::from_chars(name.data(), name.data() + name.size(), descriptor);
        if (error != std::errc{} || end != name.data() + name.size() ||
            descriptor <= standard_error) {
            continue;
        }
        mark_close_on_exec(descriptor);
    }
    (void)::closedir(listed);
}

void write_standard_error(std::string_view bytes) noexcept {
    // Looked up once: the stream the shell was given does not change while it runs.
    static const ErrorStream stream = find_error_stream();
    ssize_t written = -1;
    switch (stream.route) {
        case Route::socket:
            written =
                ::send(stream.descriptor, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            break;
        case Route::nonblocking_copy:
        case Route::plain_write:
            written = ::write(stream.descriptor, bytes.data(), bytes.size());
            break;
        case Route::polled_pipe: {
            // The descriptor may block, so only a line the pipe takes whole at once: one of at
            // most PIPE_BUF bytes, when the pipe has a free buffer.
            pollfd room{stream.descriptor, POLLOUT, 0};
            if (bytes.size() <= PIPE_BUF && ::poll(&room, 1, 0) == 1 && room.revents == POLLOUT) {
                written = ::write(stream.descriptor, bytes.data(), bytes.size());
            }
            break;
        }
        case Route::nowhere:
            break;
    }
    // Lines are short: a pipe takes up to PIPE_BUF bytes whole or not at all, and a line
    // that could not be taken is dropped rather than waited for.
    static_cast<void>(written);
}

}  // namespace brevix::platform
