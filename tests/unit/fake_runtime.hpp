#pragma once
// A stand-in for the window shell: a thread of its own plays the event loop, and every
// request the program makes is recorded for the test to look at.

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "shell/runtime.hpp"

namespace brevix::testing {

class FakeRuntime : public shell::AppRuntime {
public:
    struct Eval {
        std::string label;
        std::string script;
    };

    FakeRuntime() : loop_([this](std::stop_token stop) { run(stop); }) {}
    ~FakeRuntime() override { loop_.request_stop(); }

    // What the program asked for, in order.
    std::vector<shell::WindowConfig> created;
    std::vector<Eval> evals;
    std::vector<Eval> announcements;  // the text in place of the script
    std::vector<std::string> closes;
    struct Present {
        std::string label;
        std::string activation_token;
    };
    std::vector<Present> presents;
    std::vector<int> exits;

    // Set before the call to make the next window creation fail.
    std::optional<std::string> creation_error;
    // Cleared to have created windows destroyed before they are shown.
    bool shown_on_creation = true;
    std::filesystem::path resources{"/nonexistent"};

    // Adds a window as if the shell had created it.
    void open_window(const std::string& label) { windows().add(label); }

    // Runs `check` under the recording lock once every queued task has run.
    template <class F>
    auto inspect(F check) {
        drain();
        std::lock_guard lock(mutex_);
        return check();
    }

    void drain() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

    bool post(shell::Task task) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        wake_.notify_all();
        return true;
    }
    bool on_event_loop_thread() const override {
        return std::this_thread::get_id() == loop_.get_id();
    }
    Result<std::filesystem::path> resource_dir() override { return resources; }
    [[noreturn]] void exit_immediately(int) override { std::abort(); }

    Result<void> create_window_now(const shell::WindowConfig& config) override {
        std::lock_guard lock(mutex_);
        if (creation_error) {
            return fail(*creation_error);
        }
        created.push_back(config);
        windows().add(config.label);
        return {};
    }
    void when_shown(std::string_view, shell::ShownHandler then) override {
        then(shown_on_creation);
    }
    void eval_now(std::string_view label, std::string script) override {
        std::lock_guard lock(mutex_);
        evals.push_back({std::string(label), std::move(script)});
    }
    void announce_now(std::string_view label, std::string text) override {
        std::lock_guard lock(mutex_);
        announcements.push_back({std::string(label), std::move(text)});
    }
    void close_now(std::string_view label) override {
        std::lock_guard lock(mutex_);
        closes.emplace_back(label);
        windows().remove(label);
    }
    void present_now(std::string_view label, std::string_view activation_token) override {
        std::lock_guard lock(mutex_);
        presents.push_back({std::string(label), std::string(activation_token)});
    }
    void exit_now(int code) override {
        std::lock_guard lock(mutex_);
        exits.push_back(code);
    }

private:
    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            wake_.wait(lock, stop, [&] { return !queue_.empty(); });
            while (!queue_.empty()) {
                auto task = std::move(queue_.front());
                queue_.pop_front();
                busy_ = true;
                lock.unlock();
                task();
                lock.lock();
                busy_ = false;
            }
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<shell::Task> queue_;
    bool busy_ = false;
    std::jthread loop_;  // last: starts after every other member exists
};

}  // namespace brevix::testing
