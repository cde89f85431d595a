// The demo backend on Windows: Winsock, the Windows API, and descendants that are this
// program started again with a role (see main.cpp's header comment).

#include <winsock2.h>
// After winsock2.h, which must come first.
#include <windows.h>
#include <ws2tcpip.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "platform.hpp"
#include "self_start_win32.hpp"

namespace demo::platform {

namespace {

using namespace std::chrono_literals;

SOCKET as_socket(std::uintptr_t native) {
    return static_cast<SOCKET>(native);
}

bool winsock_ready() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace

std::vector<std::string> program_arguments(int, char**) {
    // The C runtime's argv is in the ANSI code page; the system's own split of the UTF-16
    // command line loses nothing.
    int count = 0;
    LPWSTR* split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int index = 0; split != nullptr && index < count; ++index) {
        arguments.push_back(utf8(split[index]));
    }
    ::LocalFree(split);
    return arguments;
}

std::uint32_t process_id() {
    return ::GetCurrentProcessId();
}

ForkRole fork_and_continue_in_child() {
    return ForkRole::unavailable;
}

std::uint32_t parent_process_id() {
    const OwnedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) {
        return 0;
    }
    const DWORD self = ::GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self) {
            return entry.th32ParentProcessID;
        }
    }
    return 0;
}

std::string working_directory() {
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(size, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(size, folder.data());
    if (length == 0 || length >= size) {
        return {};
    }
    folder.resize(length);
    return utf8(folder);
}

std::vector<std::string> environment() {
    std::vector<std::string> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) {
        return entries;
    }
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        entries.push_back(utf8(entry));
    }
    ::FreeEnvironmentStringsW(block);
    return entries;
}

std::optional<std::string> environment_value(const char* name) {
    const std::wstring wide_name = wide(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        // Missing; an empty value reports size 1.
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(std::min(length, size));
    return utf8(value);
}

// Windows has no documented way for a process to list its own handles.
std::vector<std::string> open_descriptors() {
    return {};
}

std::int64_t monotonic_ns() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    // In two steps, so that the product does not overflow after a few weeks of uptime.
    const std::int64_t seconds = counter.QuadPart / frequency.QuadPart;
    const std::int64_t rest = counter.QuadPart % frequency.QuadPart;
    return seconds * 1'000'000'000 + rest * 1'000'000'000 / frequency.QuadPart;
}

void sleep_for(std::chrono::nanoseconds duration) {
    std::this_thread::sleep_for(duration);
}

void write_standard_error(std::string_view text) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    (void)::WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void exit_now(int status) {
    std::_Exit(status);
}

// ---------------------------------------------------------------------------------------
// Files

void close_handle(HandleKind kind, std::uintptr_t native) {
    if (kind == HandleKind::socket) {
        ::closesocket(as_socket(native));
    } else {
        ::CloseHandle(reinterpret_cast<HANDLE>(native));
    }
}

std::expected<AppendFile, std::string> AppendFile::open(const std::string& path) {
    // Append-only access: every write goes to the end of the file, whoever else appends.
    // Not inheritable (no security attributes), shared with the other writers and readers.
    const HANDLE file = ::CreateFileW(wide(path).c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::unexpected(error_text(::GetLastError()));
    }
    return AppendFile(reinterpret_cast<std::uintptr_t>(file));
}

bool AppendFile::append(std::string_view bytes) {
    if (!is_open()) {
        return false;
    }
    DWORD written = 0;
    return ::WriteFile(reinterpret_cast<HANDLE>(native_.get()), bytes.data(),
                       static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// ---------------------------------------------------------------------------------------
// Sockets

bool Connection::send_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
        const int sent = ::send(as_socket(native_.get()), bytes.data(), chunk, 0);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

ReceiveResult Connection::receive(std::span<char> buffer, std::chrono::milliseconds timeout) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(as_socket(native_.get()), &readable);
    const auto milliseconds = std::max<std::int64_t>(timeout.count(), 0);
    timeval wait{.tv_sec = static_cast<long>(milliseconds / 1000),
                 .tv_usec = static_cast<long>(milliseconds % 1000 * 1000)};
    const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
    if (ready < 0) {
        return {Received::failed};
    }
    if (ready == 0) {
        return {Received::timed_out};
    }
    const int received = ::recv(as_socket(native_.get()), buffer.data(),
                                static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30)), 0);
    if (received > 0) {
        return {Received::data, static_cast<std::size_t>(received)};
    }
    return {received == 0 ? Received::closed : Received::failed};
}

std::optional<Connection> Listener::accept() {
    const SOCKET connection = ::accept(as_socket(native_.get()), nullptr, nullptr);
    if (connection == INVALID_SOCKET) {
        const int error = ::WSAGetLastError();
        if (error == WSAEMFILE || error == WSAENOBUFS) {
            sleep_for(10ms);  // connections held open; let some finish
        }
        return std::nullopt;
    }
    return Connection(static_cast<std::uintptr_t>(connection));
}

std::expected<Listener, std::string> listen_on_loopback(std::uint16_t port, int backlog,
                                                        ListenAddress address) {
    if (!winsock_ready()) {
        return std::unexpected("Winsock did not start");
    }
    const bool dual_stack = address == ListenAddress::dual_stack_any;
    // Not inheritable: the descendants are started before this, but no later child may keep
    // the port either.
    const SOCKET socket = ::WSASocketW(dual_stack ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP,
                                       nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        return std::unexpected(error_text(static_cast<DWORD>(::WSAGetLastError())));
    }
    Listener listener(static_cast<std::uintptr_t>(socket));
    // On Windows SO_REUSEADDR would let another socket take a port that is in use; exclusive
    // use keeps the port ours. Rebinding the port of a previous run needs neither here.
    const BOOL exclusive = TRUE;
    (void)::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                       reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    int bound = 0;
    if (dual_stack) {
        const DWORD v6_only = 0;
        if (::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6_only),
                         sizeof v6_only) != 0) {
            return std::unexpected(error_text(static_cast<DWORD>(::WSAGetLastError())));
        }
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = ::htons(port);
        // sin6_addr stays all zero: ::, every address
        bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    } else {
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_port = ::htons(port);
        loopback.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback);
    }
    if (bound != 0 || ::listen(socket, backlog) != 0) {
        return std::unexpected(error_text(static_cast<DWORD>(::WSAGetLastError())));
    }
    return listener;
}

// ---------------------------------------------------------------------------------------
// Descendants

std::expected<std::vector<std::uint32_t>, std::string> spawn_descendant_chain(
    int count, std::chrono::seconds lifetime) {
    std::vector<std::uint32_t> ids;
    if (count <= 0) {
        return ids;
    }
    // Each link writes its identifier into the pipe and hands the writing end on to the
    // next; the end of the pipe comes once every link has closed its copy.
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        return std::unexpected("cannot create a pipe for the descendants: " +
                               error_text(::GetLastError()));
    }
    const OwnedHandle reader(read_end);
    OwnedHandle writer(write_end);
    (void)::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    const auto started = start_self({"--descendant", std::to_string(count - 1),
                                     std::to_string(reinterpret_cast<std::uintptr_t>(writer.get())),
                                     std::to_string(lifetime.count())},
                                    writer.get(), shared_console);
    writer.reset();
    if (!started) {
        return std::unexpected("cannot start a descendant: " + started.error());
    }
    DWORD id = 0;
    DWORD read = 0;
    while (::ReadFile(reader.get(), &id, sizeof id, &read, nullptr) && read == sizeof id) {
        ids.push_back(id);
    }
    return ids;
}

void live_as_descendant_if_asked(const std::vector<std::string>& arguments) {
    if (arguments.size() == 5 && arguments[1] == "--descendant") {
        const int still_to_start = std::atoi(arguments[2].c_str());
        // Inherited under the same value as in the process that started this one.
        OwnedHandle writer(
            reinterpret_cast<HANDLE>(std::strtoull(arguments[3].c_str(), nullptr, 10)));
        const std::chrono::seconds lifetime(std::atoll(arguments[4].c_str()));
        const DWORD self = ::GetCurrentProcessId();
        DWORD written = 0;
        (void)::WriteFile(writer.get(), &self, sizeof self, &written, nullptr);
        if (still_to_start > 0) {
            (void)start_self(
                {"--descendant", std::to_string(still_to_start - 1), arguments[3], arguments[4]},
                writer.get(), shared_console);
        }
        writer.reset();
        sleep_for(lifetime);
        exit_now(0);
    }
    live_as_escapee_if_asked(arguments);
}

}  // namespace demo::platform
