#include "product/supervisor/readiness.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.hpp"

namespace brevix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One accepted connection of the test server, closed when the behaviour is done with it.
class Connection {
public:
    // Takes over the descriptor, which the destructor closes.
    explicit Connection(int fd) : fd_(fd) {
        // A probe that stops reading must not leave the server blocked in send for ever.
        const timeval send_timeout{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another socket.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { ::close(fd_); }

    // Reads up to the empty line that ends the request. Reading it first keeps the close
    // orderly: closing with unread bytes would reset the connection under the probe.
    std::string read_request() const {
        std::string request;
        char byte = 0;
        // One byte per call, so nothing after the empty line is consumed. If the peer closes or
        // recv fails first, the loop ends and the part that came is returned.
        while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &byte, 1, 0) == 1) {
            request.push_back(byte);
        }
        return request;
    }

    // False once the peer has gone (or the send timed out while the peer does not read).
    bool send(std::string_view bytes) const {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns writing to a closed peer into an error return; without it SIGPIPE
            // would by default end the whole test process. The call may take only part of the
            // bytes, hence the loop that drops what was sent and tries the rest.
            const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Waits until the peer closes or the test ends.
    void hold_open(const std::stop_token& stop) const {
        while (!stop.stop_requested()) {
            pollfd readable{fd_, POLLIN, 0};
            char byte = 0;
            // The 50 ms limit on poll lets the loop look at the stop token again while the peer is
            // silent. Bytes that do arrive are thrown away; only a closed or failed connection
            // ends the wait early.
            if (::poll(&readable, 1, 50) > 0 && ::recv(fd_, &byte, 1, 0) <= 0) {
                return;
            }
        }
    }

private:
    int fd_;
};

// A loopback HTTP stand-in that serves its connections one after the other.
class TestServer {
public:
    using Behaviour = std::function<void(const Connection&, const std::stop_token&)>;

    // Listens on a port picked at run time, so tests need no fixed number; throws when no listener
    // or port can be had, which fails the test before it probes anything.
    explicit TestServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
        auto listener = platform::listen_loopback(0, 16);
        if (!listener || !listener->local_port()) {
            throw std::runtime_error("no test listener");
        }
        // Read before the move on the next line, while the local listener still holds the socket.
        port_ = *listener->local_port();
        listener_ = std::move(*listener);
        // Started last, because serve uses listener_ at once. The lambda keeps a pointer to this
        // object, which is sound as the mutex and the atomic make the class neither copyable nor
        // movable.
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] int connections() const { return connections_; }
    // Returns a copy made under the lock, since the server thread may replace the string at the
    // next connection.
    [[nodiscard]] std::string last_request() const {
        std::lock_guard lock(mutex_);
        return last_request_;
    }

private:
    // Handles one connection per round. Further clients wait until the behaviour returns, and so
    // does the destructor, which requests a stop and joins; a behaviour that runs long must
    // therefore watch the stop token. The 50 ms poll bounds how late an idle server notices the
    // stop.
    void serve(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd ready{static_cast<int>(listener_.native()), POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) {
                continue;
            }
            const int fd = ::accept(static_cast<int>(listener_.native()), nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            // Local to the round, so the socket closes when the round ends. That is the close
            // which answer_and_close relies on.
            const Connection connection(fd);
            // Counted, and the request stored, before the behaviour answers. A test whose probe
            // has received its answer therefore already finds both up to date.
            ++connections_;
            const std::string request = connection.read_request();
            {
                std::lock_guard lock(mutex_);
                last_request_ = request;
            }
            behaviour_(connection, stop);
        }
    }

    Behaviour behaviour_;
    platform::TcpSocket listener_;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::string last_request_;
    std::jthread thread_;  // last: joined before the members it uses go away
};

TestServer::Behaviour answer_and_close(std::string response) {
    return [response](const Connection& connection, const std::stop_token&) {
        connection.send(response);
    };
}

TestServer::Behaviour answer_and_stay_open(std::string response) {
    return [response](const Connection& connection, const std::stop_token& stop) {
        connection.send(response);
        connection.hold_open(stop);
    };
}

TestServer::Behaviour stream_without_end(std::string prefix, std::string unit) {
    return [prefix, unit](const Connection& connection, const std::stop_token& stop) {
        // Holds whole units only: with a three-byte character, 21846 copies make 65538 bytes.
        // Characters thus stay intact from one block to the next, and only the reader's limit can
        // cut one.
        std::string block;
        while (block.size() < 64 * 1024) {
            block += unit;
        }
        if (!connection.send(prefix)) {
            return;
        }
        // Ends when the probe closes its side, as send then returns false, or when the test stops
        // the server.
        while (!stop.stop_requested() && connection.send(block)) {
        }
    };
}

std::chrono::milliseconds elapsed_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Steps one per line, for a failure message.
std::string joined(const std::vector<std::string>& steps) {
    std::string text;
    for (const auto& step : steps) {
        text += step + "\n";
    }
    return text;
}

constexpr std::string_view ok_response = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(ReadinessRequest, IsTheExactHealthRequest) {
    EXPECT_EQ(health_request(8080), "GET /health HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n");
    EXPECT_EQ(health_request(1), "GET /health HTTP/1.0\r\nHost: 127.0.0.1:1\r\n\r\n");
    EXPECT_EQ(health_request(65535), "GET /health HTTP/1.0\r\nHost: 127.0.0.1:65535\r\n\r\n");
}

// The marker counts wherever it stands, in header or body, and the cases fit the digits 200
// followed by a space: "200\r\n" does not pass, "X-Was: 200 before" does. A single malformed byte
// anywhere outweighs it.
TEST(ReadinessJudge, MarkerInValidUtf8MeansReady) {
    struct Case {
        std::string_view name;
        std::string_view response;
        bool ready;
    };
    // The valid edges are U+D7FF and U+E000 on both sides of the surrogates, and U+10FFFF at the
    // top; the refused neighbours are U+D800 and U+110000. The overlong C0 AF would spell a plain
    // slash. When adding cases, mind that a hex escape swallows every hex digit behind it, so text
    // that follows one must begin with another character or in a separate literal.
    const Case cases[] = {
        {"ordinary status line", "HTTP/1.0 200 OK\r\n\r\n", true},
        {"200 without reason phrase", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", false},
        {"marker only in a header", "HTTP/1.0 503 Busy\r\nX-Was: 200 before\r\n\r\n", true},
        {"marker only in the body", "HTTP/1.0 404 Not Found\r\n\r\nstatus 200 here", true},
        {"other status", "HTTP/1.0 503 Service Unavailable\r\n\r\n", false},
        {"nothing received", "", false},
        {"marker split by a line break", "HTTP/1.0 200\r\n OK", false},
        {"valid multi-byte text, edges of the ranges",
         "HTTP/1.0 200 OK\r\n\r\n\xE4\xB8\xAD \xED\x9F\xBF \xEE\x80\x80 \xF0\x9F\x98\x80 "
         "\xF4\x8F\xBF\xBF",
         true},
        {"one invalid byte in the body", "HTTP/1.0 200 OK\r\n\r\nok\xFF", false},
        {"lone continuation byte", "\x80HTTP/1.0 200 OK\r\n\r\n", false},
        {"overlong two-byte form", "HTTP/1.0 200 OK\r\n\r\n\xC0\xAF", false},
        {"overlong three-byte form", "HTTP/1.0 200 OK\r\n\r\n\xE0\x80\xAF", false},
        {"overlong four-byte form", "HTTP/1.0 200 OK\r\n\r\n\xF0\x80\x80\xAF", false},
        {"surrogate", "HTTP/1.0 200 OK\r\n\r\n\xED\xA0\x80", false},
        {"above U+10FFFF", "HTTP/1.0 200 OK\r\n\r\n\xF4\x90\x80\x80", false},
        {"lead byte beyond F4", "HTTP/1.0 200 OK\r\n\r\n\xF5\x80\x80\x80", false},
        {"sequence truncated at the end", "HTTP/1.0 200 OK\r\n\r\n\xE4\xB8", false},
        {"sequence truncated before ASCII", "HTTP/1.0 200 OK\r\n\r\n\xE4\xB8 ok", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(response_means_ready(c.response), c.ready) << c.name;
    }
}

// Only an unfinished but so far valid sequence at the end is removed. Broken bytes stay, so that
// the judge still refuses them: E0 must be followed by A0 to BF, hence E0 80 is kept, whereas E4
// B8 only lacks its third byte and goes. The judge itself does not forgive a cut tail, as the
// truncated case above shows.
TEST(ReadinessJudge, CutSequenceIsDroppedOnlyWhenItCouldHaveContinued) {
    struct Case {
        std::string_view bytes;
        std::string_view kept;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"ab\xE4", "ab"},
        {"ab\xE4\xB8", "ab"},
        {"ab\xF0\x9F\x98", "ab"},
        {"ab\xE4\xB8\xAD", "ab\xE4\xB8\xAD"},                  // complete
        {"ab\xE0\x80", "ab\xE0\x80"},                          // could never become valid
        {"ab\xFF", "ab\xFF"},                                  // not a lead byte
        {"ab\x80", "ab\x80"},                                  // stray continuation
        {"ab\xF0\x9F\x98\x80\x80", "ab\xF0\x9F\x98\x80\x80"},  // too many continuations
    };
    for (const auto& c : cases) {
        EXPECT_EQ(without_cut_sequence(c.bytes), c.kept);
    }
}

TEST(ReadinessProbe, AnswerThenCloseIsReadyAtOnce) {
    TestServer server(answer_and_close(std::string(ok_response)));
    const auto start = Clock::now();
    EXPECT_TRUE(probe_health_once(server.port()));
    // The close marks the end of the answer, so no receive time-out has to pass first.
    EXPECT_LT(elapsed_since(start), 1s);
    EXPECT_EQ(server.last_request(), health_request(server.port()));
}

TEST(ReadinessProbe, AnswerOnConnectionLeftOpenIsJudgedAfterTheReceiveTimeout) {
    TestServer server(answer_and_stay_open(std::string(ok_response)));
    const auto start = Clock::now();
    EXPECT_TRUE(probe_health_once(server.port()));
    // With the connection open and silent, only the time-out can end the reading. The 100 ms of
    // slack allows for timer and clock rounding.
    EXPECT_GE(elapsed_since(start), probe_receive_timeout - 100ms);
    EXPECT_LT(elapsed_since(start), probe_receive_timeout + 1s);
}

TEST(ReadinessProbe, NothingListeningFailsFast) {
    // The inner block obtains a port number and lets its listener go before the probe starts.
    std::uint16_t free_port = 0;
    {
        auto listener = platform::listen_loopback(0, 1);
        ASSERT_TRUE(listener);
        free_port = listener->local_port().value();
    }
    const auto start = Clock::now();
    EXPECT_FALSE(probe_health_once(free_port));
    EXPECT_LT(elapsed_since(start), 1s);
}

// Reading stops at the size limit and what came is judged; a character that the limit cut
// in two does not spoil an otherwise valid answer.
TEST(ReadinessProbe, EndlessStreamIsJudgedAtTheSizeLimit) {
    // Its length decides where the limit cuts the body. These are 26 bytes, so the limit less 26
    // is left for three-byte characters, and a remainder of 1 or 2 leaves the last one incomplete.
    // A header of another length may bring the remainder to 0, which the assertion below catches.
    const std::string header = "HTTP/1.0 200 OK\r\nX: 12\r\n\r\n";
    ASSERT_NE((probe_response_limit - header.size()) % 3, 0u) << "the cut must split a character";
    struct Case {
        std::string name;
        std::string prefix;
        std::string unit;
        bool ready;
    };
    const Case cases[] = {
        {"no status at all", "", "x", false},
        {"200 and an endless ASCII body", header, "x", true},
        {"200 and an endless body of three-byte characters", header, "\xE4\xB8\xAD", true},
        {"503 and an endless body", "HTTP/1.0 503 Busy\r\n\r\n", "x", false},
    };
    for (const auto& c : cases) {
        TestServer server(stream_without_end(c.prefix, c.unit));
        const auto start = Clock::now();
        EXPECT_EQ(probe_health_once(server.port()), c.ready) << c.name;
        // Far below the attempt limit: the size limit, not the time limit, ended it.
        EXPECT_LT(elapsed_since(start), probe_attempt_limit / 2) << c.name;
    }
}

TEST(ReadinessProbe, DripFeedingServerCannotHoldAnAttempt) {
    TestServer server([](const Connection& connection, const std::stop_token& stop) {
        // One byte about each second, 121 in all, would take some two minutes. The gap has to stay
        // shorter than the receive time-out, or that would end the attempt and the attempt limit
        // would go untested.
        for (char byte : std::string("HTTP/1.0 503 Not yet ") + std::string(100, '.')) {
            if (stop.stop_requested() || !connection.send(std::string(1, byte))) {
                return;
            }
            // Sleeps in slices of 100 ms, so the server's destructor is not held up for the full
            // second.
            for (int tick = 0; tick < 10 && !stop.stop_requested(); ++tick) {
                std::this_thread::sleep_for(100ms);
            }
        }
    });
    const auto start = Clock::now();
    EXPECT_FALSE(probe_health_once(server.port()));
    EXPECT_GE(elapsed_since(start), probe_attempt_limit - 1s);
    // Leaves room for one receive that began just before the limit.
    EXPECT_LE(elapsed_since(start), probe_attempt_limit + probe_receive_timeout);
}

// A backend that keeps running and owns whatever answers on the port.
BackendWatch own_live_backend() {
    // The exit wait uses up its full time-out before reporting that nothing ended, as it would
    // with a live process. No watch_lost callback is given; a test that needs one sets it on the
    // returned copy.
    return BackendWatch{
        .wait_for_exit =
            [](std::chrono::milliseconds timeout) -> std::optional<platform::ExitStatus> {
            std::this_thread::sleep_for(timeout);
            return std::nullopt;
        },
        .owns_listener = [] { return true; },
        .watch_lost = {},
    };
}

// The backend's keeper gone: the wait ends at once with its reason, never spins to the deadline.
TEST(ReadinessWait, EndsWhenTheWatchIsLost) {
    TestServer server(answer_and_close("HTTP/1.0 503 Service Unavailable\r\n\r\n"));
    int looks = 0;
    BackendWatch watch = own_live_backend();
    watch.watch_lost = [&]() -> std::optional<std::string> {
        // The first look finds the watch intact and the second reports the loss, so the wait must
        // look again after it has begun.
        return ++looks >= 2 ? std::optional<std::string>("gone") : std::nullopt;
    };
    const auto start = Clock::now();
    const auto readiness = wait_until_ready(server.port(), watch, 10s);
    EXPECT_EQ(readiness.outcome, Readiness::Outcome::watch_lost);
    EXPECT_EQ(readiness.watch_lost_reason, "gone");
    // Well short of the 10 s deadline, so it was the lost watch that ended the wait.
    EXPECT_LT(elapsed_since(start), 2s);
}

// The wait's steps in the order they happened: each attempt as the server took it, each pause
// as the backend's watch was asked to wait (the looks without waiting are left out). The order
// shows what a stopwatch could only guess at on a busy machine.
class StepLog {
public:
    TestServer::Behaviour attempts(TestServer::Behaviour behaviour) {
        return [this, behaviour = std::move(behaviour)](const Connection& connection,
                                                        const std::stop_token& stop) {
            add("attempt");
            behaviour(connection, stop);
        };
    }
    BackendWatch pauses() {
        BackendWatch watch = own_live_backend();
        watch.wait_for_exit = [this](std::chrono::milliseconds timeout) {
            if (timeout > 0ms) {
                add("pause " + std::to_string(timeout.count()) + " ms");
            }
            std::this_thread::sleep_for(timeout);
            return std::optional<platform::ExitStatus>();
        };
        return watch;
    }
    [[nodiscard]] std::vector<std::string> steps() const {
        const std::scoped_lock lock(mutex_);
        return steps_;
    }

private:
    void add(std::string step) {
        const std::scoped_lock lock(mutex_);
        steps_.push_back(std::move(step));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
};

const std::string pause_step = "pause " + std::to_string(probe_pause.count()) + " ms";

TEST(ReadinessWait, PausesBetweenFailedAttemptsUntilTheDeadline) {
    StepLog log;
    TestServer server(log.attempts(answer_and_close("HTTP/1.0 503 Service Unavailable\r\n\r\n")));
    const auto start = Clock::now();
    EXPECT_FALSE(wait_until_ready(server.port(), log.pauses(), 1s).outcome ==
                 Readiness::Outcome::ready);
    EXPECT_GE(elapsed_since(start), 1s);
    // Attempts at about 0, 400 and 800 ms (fewer on a busy machine), none at or after the
    // deadline; each failed one followed by one pause, and the wait ends after the pause in
    // which the deadline passed.
    const auto steps = log.steps();
    ASSERT_GE(steps.size(), 4U) << joined(steps);
    ASSERT_LE(steps.size(), 6U) << joined(steps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i], i % 2 == 0 ? "attempt" : pause_step) << i << ":\n" << joined(steps);
    }
    EXPECT_EQ(steps.size() % 2, 0U) << joined(steps);
}

TEST(ReadinessWait, FirstAttemptAtOnceAndReadyWithoutFurtherPause) {
    std::atomic<int> served{0};
    StepLog log;
    TestServer server(log.attempts([&served](const Connection& connection, const std::stop_token&) {
        connection.send(++served < 3 ? "HTTP/1.0 503 Busy\r\n\r\n" : std::string(ok_response));
    }));
    const auto start = Clock::now();
    EXPECT_TRUE(wait_until_ready(server.port(), log.pauses(), 10s).outcome ==
                Readiness::Outcome::ready);
    EXPECT_EQ(server.connections(), 3);
    EXPECT_GE(elapsed_since(start), 2 * probe_pause);
    EXPECT_EQ(log.steps(), (std::vector<std::string>{"attempt", pause_step, "attempt", pause_step,
                                                     "attempt"}));
}

TEST(ReadinessWait, AttemptBegunBeforeTheDeadlineCountsWhenItSucceedsAfterIt) {
    // The open connection delays the verdict until the receive time-out, which must be longer than
    // the 300 ms deadline for this test to mean anything.
    TestServer server(answer_and_stay_open(std::string(ok_response)));
    const auto start = Clock::now();
    EXPECT_TRUE(wait_until_ready(server.port(), own_live_backend(), 300ms).outcome ==
                Readiness::Outcome::ready);
    EXPECT_GE(elapsed_since(start), probe_receive_timeout - 100ms);
    EXPECT_EQ(server.connections(), 1);
}

// With a time-out of zero the deadline is the start itself. The server would answer ready, so a
// single attempt would show in both checks.
TEST(ReadinessWait, NoAttemptAtOrAfterTheDeadline) {
    TestServer server(answer_and_close(std::string(ok_response)));
    EXPECT_FALSE(wait_until_ready(server.port(), own_live_backend(), 0s).outcome ==
                 Readiness::Outcome::ready);
    EXPECT_EQ(server.connections(), 0);
}

// The answer of another program's socket is no answer of the backend's: the wait goes on
// as after a failed attempt, and a backend that has ended ends it at once.
TEST(ReadinessWait, OnlyTheBackendsOwnAnswerCountsAndItsEndStopsTheWait) {
    TestServer server(answer_and_close(std::string(ok_response)));
    const platform::ExitStatus crashed{platform::ExitStatus::Kind::signalled, 11};
    std::atomic<int> owner_checks{0};
    std::atomic<int> exit_checks{0};
    struct Case {
        const char* name;
        bool owned;
        int exits_after_checks;  // -1: never
        Readiness::Outcome outcome;
    };
    const Case cases[] = {
        {"own answer", true, -1, Readiness::Outcome::ready},
        {"foreign answer, deadline", false, -1, Readiness::Outcome::timed_out},
        {"foreign answer, then the backend ends", false, 3, Readiness::Outcome::backend_exited},
        {"ended before the first attempt", true, 0, Readiness::Outcome::backend_exited},
    };
    // The cases share one server and the two counters, so the counters start again from zero for
    // each case.
    for (const auto& c : cases) {
        owner_checks = 0;
        exit_checks = 0;
        const BackendWatch watch{
            .wait_for_exit =
                [&](std::chrono::milliseconds timeout) -> std::optional<platform::ExitStatus> {
                // With 3, the checks that see 0, 1 and 2 sleep and the fourth reports the crash;
                // with 0 the very first one does. With -1 the left side is false and the backend
                // never ends.
                if (c.exits_after_checks >= 0 && exit_checks++ >= c.exits_after_checks) {
                    return crashed;
                }
                std::this_thread::sleep_for(timeout);
                return std::nullopt;
            },
            .owns_listener =
                [&] {
                    ++owner_checks;
                    return c.owned;
                },
            .watch_lost = {},
        };
        const auto start = Clock::now();
        const auto readiness = wait_until_ready(server.port(), watch, 1500ms);
        EXPECT_EQ(readiness.outcome, c.outcome) << c.name;
        if (c.outcome == Readiness::Outcome::backend_exited) {
            EXPECT_EQ(readiness.exit_status, crashed) << c.name;
            EXPECT_LT(elapsed_since(start), 1500ms) << c.name << ": ends before the deadline";
        }
        // The case that ends before the first attempt is left out, because no answer arrives whose
        // owner could be checked.
        if (c.exits_after_checks != 0) {
            EXPECT_GE(owner_checks, 1) << c.name << ": checked after each ready answer";
        }
    }
}

// A signal that arrives again and again (a profiler's timer, a terminal's resize) must not
// restart the receive time-out each time: the attempt still ends within its limit.
TEST(ReadinessProbe, SignalsCannotStretchAnAttempt) {
    TestServer server(answer_and_stay_open("HTTP/1.0 503 Starting"));
    // The flags stay zero, so SA_RESTART is not set and a signal makes a blocking receive return
    // early with EINTR. The handler may be empty but has to exist, as SIGUSR1 by default ends the
    // process.
    struct sigaction handler {};
    handler.sa_handler = [](int) {};
    sigemptyset(&handler.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);
    // Taken here, on the thread that runs the probe; inside the lambda it would name the
    // interrupter itself.
    const pthread_t prober = ::pthread_self();
    std::atomic<bool> probing{true};
    std::jthread interrupter([&] {
        while (probing) {
            // Several signals fall within one receive time-out. If each of them started it afresh,
            // it would never run out and only the attempt limit would end the probe.
            std::this_thread::sleep_for(probe_receive_timeout / 4);
            ::pthread_kill(prober, SIGUSR1);
        }
    });

    const auto start = Clock::now();
    EXPECT_FALSE(probe_health_once(server.port()));
    // Measured before the join, which may itself take another quarter of the time-out.
    const auto elapsed = elapsed_since(start);
    // The loop watches this flag and no stop token, so it must be cleared before the join or the
    // join would not return. The old signal action comes back only after the join, since a last
    // SIGUSR1 may still be sent and needs the empty handler.
    probing = false;
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    // One receive time-out, as without signals, and far from the attempt limit.
    EXPECT_GE(elapsed, probe_receive_timeout - 100ms);
    EXPECT_LT(elapsed, probe_receive_timeout + 1s);
}

}  // namespace
}  // namespace brevix
