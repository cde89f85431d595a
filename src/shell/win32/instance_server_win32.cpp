// The one-instance channel on Windows: a thread of its own waits on the pipe with overlapped
// operations bounded in time, and hands each valid request to the event-loop thread through
// the application's one post path. A client that sends garbage, too much or nothing holds
// the thread a second at most, and never the event loop.

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/instance_claim_win32.hpp"
#include "platform/thread.hpp"
#include "shell/instance_protocol.hpp"
#include "shell/instance_server.hpp"

namespace brevix::shell {

namespace {

using platform::InstanceClaimHandles;
using platform::UniqueWin32Handle;
using Clock = std::chrono::steady_clock;

constexpr std::size_t server_thread_stack = 256 * 1024;
// How long the event loop may take to bring the window forward; longer, it is busy ending
// (stopping its children) and the client is told so.
constexpr std::chrono::seconds event_loop_answer_limit{3};
// How long the answer may take to leave, and the client to take it and close its end.
constexpr std::chrono::seconds answer_limit{1};
constexpr DWORD pause_after_pipe_failure_ms = 1000;

// The request, once it is whole and valid; nothing for a client to be dropped.
std::optional<instance::PresentRequest> read_request(HANDLE pipe, HANDLE event) {
    const auto deadline = Clock::now() + instance::request_read_limit;
    std::string received;
    for (;;) {
        std::array<char, instance::longest_request + 1> buffer{};
        const DWORD room = static_cast<DWORD>(buffer.size() - received.size());
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        ::ResetEvent(event);
        if (!::ReadFile(pipe, buffer.data(), room, nullptr, &overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            return std::nullopt;
        }
        const auto read = platform::finish_pipe_operation(pipe, overlapped, deadline);
        if (!read || *read == 0) {
            return std::nullopt;
        }
        received.append(buffer.data(), *read);
        auto request = instance::parse_request(received);
        if (request) {
            return std::move(*request);
        }
        if (request.error() == instance::RequestProblem::invalid) {
            return std::nullopt;
        }
    }
}

// Asks the event loop to bring the window forward and waits, bounded, for its outcome.
bool present_on_event_loop(const App& app, const PresentHandler& on_present,
                           std::string activation_token) {
    auto outcome = std::make_shared<std::promise<bool>>();
    auto answered = outcome->get_future();
    const bool queued =
        app.post([app, on_present, outcome, activation_token = std::move(activation_token)] {
            outcome->set_value(on_present(app, activation_token));
        });
    if (!queued || answered.wait_for(event_loop_answer_limit) != std::future_status::ready) {
        return false;
    }
    try {
        return answered.get();
    } catch (const std::future_error&) {
        return false;  // dropped unrun: the loop has ended
    }
}

void answer_client(HANDLE pipe, HANDLE event, std::string_view answer) {
    const auto deadline = Clock::now() + answer_limit;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ::ResetEvent(event);
    if (!::WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), nullptr,
                     &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
        return;
    }
    if (!platform::finish_pipe_operation(pipe, overlapped, deadline)) {
        return;
    }
    // Disconnecting throws away what the client has not read yet: wait for it to close its
    // end, which it does once it has the answer.
    std::array<char, 16> ignored{};
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    ::ResetEvent(event);
    if (::ReadFile(pipe, ignored.data(), static_cast<DWORD>(ignored.size()), nullptr,
                   &overlapped) ||
        ::GetLastError() == ERROR_IO_PENDING) {
        (void)platform::finish_pipe_operation(pipe, overlapped, deadline);
    }
}

// Waits for a client on `pipe` and serves it; once one is connected, `next` is made to take
// the clients that come meanwhile.
void serve_client(HANDLE pipe, UniqueWin32Handle& next, const InstanceClaimHandles& handles,
                  const App& app, const PresentHandler& on_present) {
    const UniqueWin32Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        return;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    if (!::ConnectNamedPipe(pipe, &overlapped)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_PENDING) {
            DWORD ignored = 0;
            if (!::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE)) {
                return;
            }
        } else if (error != ERROR_PIPE_CONNECTED) {
            return;
        }
    }
    next = platform::create_instance_pipe(handles, false);
    if (const auto request = read_request(pipe, event.get())) {
        const bool presented = present_on_event_loop(app, on_present, request->activation_token);
        answer_client(pipe, event.get(),
                      presented ? instance::presented_answer : instance::ending_answer);
    }
    ::DisconnectNamedPipe(pipe);
}

[[noreturn]] void serve_forever(InstanceClaimHandles& handles, const App& app,
                                const PresentHandler& on_present) {
    UniqueWin32Handle pipe = std::move(handles.first_pipe);
    for (;;) {
        if (!pipe) {
            pipe = platform::create_instance_pipe(handles, false);
        }
        if (!pipe) {
            ::Sleep(pause_after_pipe_failure_ms);
            continue;
        }
        // A fresh instance per client: nothing of the last one's state carries over.
        UniqueWin32Handle next;
        serve_client(pipe.get(), next, handles, app, on_present);
        pipe = std::move(next);
    }
}

}  // namespace

Result<void> serve_instance_channel(const App& app, platform::InstanceClaim& claim,
                                    PresentHandler on_present) {
    if (!on_present) {
        return fail("the instance channel is served with a handler");
    }
    InstanceClaimHandles& handles = claim.handles();
    return platform::start_detached_thread(
        [&handles, app, on_present = std::move(on_present)] {
            serve_forever(handles, app, on_present);
        },
        server_thread_stack);
}

}  // namespace brevix::shell
