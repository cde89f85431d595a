#include "standin/ui_thread.hpp"

#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include "standin/log.hpp"

namespace brevix::standin {

namespace {

// Numbers from WM_APP upwards are left to applications, so they do not collide with system
// messages such as WM_TIMER.
constexpr UINT run_task_message = WM_APP + 1;
constexpr UINT probe_message = WM_APP + 2;
constexpr const wchar_t* message_window_class = L"BrevixStandinMessageWindow";

// The mutex covers adoption and the task queue, which other threads may reach. The handler count
// and the timers have no lock and rely on being used on the owner thread alone.
class UiThread {
public:
    HRESULT adopt(HINSTANCE module) {
        std::lock_guard lock(mutex_);
        // Adopting again from the owner thread is harmless and makes no second window.
        if (owner_ != 0) {
            return owner_ == ::GetCurrentThreadId() ? S_OK : RPC_E_WRONG_THREAD;
        }
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &window_procedure;
        window_class.hInstance = module;
        window_class.lpszClassName = message_window_class;
        if (::RegisterClassExW(&window_class) == 0) {
            return HRESULT_FROM_WIN32(::GetLastError());
        }
        // Lives as long as the process: tasks may be posted until its end.
        window_ = ::CreateWindowExW(0, message_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, module, nullptr);
        if (window_ == nullptr) {
            return HRESULT_FROM_WIN32(::GetLastError());
        }
        // Set last, so that no thread counts as the owner until the window exists.
        owner_ = ::GetCurrentThreadId();
        return S_OK;
    }

    // The atomic lets any thread ask without the lock. Zero means no owner yet, as it is not a
    // valid thread id.
    [[nodiscard]] bool on_owner() const { return owner_ != 0 && owner_ == ::GetCurrentThreadId(); }

    void post(Task task) {
        HWND window = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Queued before the message is posted, so the message cannot arrive ahead of its task.
            tasks_.push_back(std::move(task));
            window = window_;
        }
        ::PostMessageW(window, run_task_message, 0, 0);
    }

    void enter_handler() {
        // Only the step from 0 to 1 rearms the log and posts a probe; nested handlers just count.
        // Without an inner loop the probe is dispatched after the handlers have returned, finds
        // the depth at 0 and logs nothing.
        if (handler_depth_++ == 0) {
            reentrance_logged_ = false;
            ::PostMessageW(window_, probe_message, 0, 0);
        }
    }
    void leave_handler() { --handler_depth_; }

    // Every message of the stand-in's window passes here first.
    void check_reentrance(UINT message) {
        if (handler_depth_ == 0 || reentrance_logged_) {
            return;
        }
        reentrance_logged_ = true;  // once per handler: a modal loop dispatches many
        write_log(LogLine("reentrant_loop")
                      .text("message", std::string_view(message == probe_message ? "probe"
                                                        : message == WM_TIMER    ? "timer"
                                                                                 : "task")));
    }

    void post_after(std::chrono::milliseconds delay, Task task) {
        // Numbers start at 1 and are not reused, since SetTimer with a number already in use on
        // the window would replace that timer.
        const UINT_PTR id = next_timer_++;
        timers_.emplace(id, std::move(task));
        ::SetTimer(window_, id, static_cast<UINT>(delay.count()), nullptr);
    }

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);

    void run_next_task() {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                return;
            }
            // Moved out under the lock but run after its release: a task may call post(), which
            // takes the same mutex and would deadlock.
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        run(task);
    }

    // Windows timers repeat, so the timer is stopped before its task runs, which makes it fire
    // once even if the task runs a message loop.
    void run_timer(UINT_PTR id) {
        ::KillTimer(window_, id);
        // KillTimer does not withdraw a WM_TIMER already in the queue, so a number without a task
        // is ignored.
        const auto found = timers_.find(id);
        if (found == timers_.end()) {
            return;
        }
        // Taken out of the map first, so the entry is gone before the task runs and perhaps adds
        // timers of its own.
        Task task = std::move(found->second);
        timers_.erase(found);
        run(task);
    }

    static void run(const Task& task) {
        // Nothing may unwind into the host's message loop.
        try {
            task();
        } catch (const std::exception& error) {
            write_log(LogLine("standin_error").text("what", std::string_view(error.what())));
        } catch (...) {
            write_log(LogLine("standin_error").text("what", std::string_view("unknown exception")));
        }
    }

    std::mutex mutex_;
    std::deque<Task> tasks_;
    std::atomic<DWORD> owner_{0};
    HWND window_ = nullptr;
    // Only touched on the owner thread.
    int handler_depth_ = 0;
    bool reentrance_logged_ = false;
    std::map<UINT_PTR, Task> timers_;
    UINT_PTR next_timer_ = 1;
};

UiThread& ui_thread() {
    // Never deleted, so no destructor runs at process exit while other threads may still post.
    static auto* thread = new UiThread;
    return *thread;
}

LRESULT CALLBACK UiThread::window_procedure(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
    if (message == run_task_message || message == WM_TIMER || message == probe_message) {
        // Checked before the message is handled, so the reentrant_loop line comes before whatever
        // the task itself logs.
        ui_thread().check_reentrance(message);
    }
    switch (message) {
        case probe_message:
            return 0;
        case run_task_message:
            ui_thread().run_next_task();
            return 0;
        case WM_TIMER:
            ui_thread().run_timer(wparam);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

HRESULT adopt_calling_thread(HINSTANCE module) {
    return ui_thread().adopt(module);
}

HRESULT check_thread(const char* interface_name, const char* method) {
    if (ui_thread().on_owner()) {
        return S_OK;
    }
    write_log(LogLine("wrong_thread").text("method", std::string(interface_name) + "::" + method));
    return RPC_E_WRONG_THREAD;
}

void post(Task task) {
    ui_thread().post(std::move(task));
}

void post_after(std::chrono::milliseconds delay, Task task) {
    ui_thread().post_after(delay, std::move(task));
}

// The count has no lock, so scopes belong on the owner thread. Being an object, the scope also
// lowers the count when a handler throws.
HandlerScope::HandlerScope() {
    ui_thread().enter_handler();
}

HandlerScope::~HandlerScope() {
    ui_thread().leave_handler();
}

}  // namespace brevix::standin
