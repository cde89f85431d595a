#pragma once
// The thread that owns every object of the stand-in (the one that created the environment)
// and the one way work reaches it: tasks posted to a message-only window, run by that
// thread's own message loop, never inside the call that posted them.

#include <chrono>
#include <functional>

#include "standin/sdk.hpp"

namespace brevix::standin {

using Task = std::function<void()>;

// Makes the calling thread the owner (once per process; its message window is made here).
// Fails when another thread owns the stand-in already.
HRESULT adopt_calling_thread(HINSTANCE module);

// The check every method except IUnknown's makes first: S_OK on the owner thread; elsewhere
// RPC_E_WRONG_THREAD, logged as wrong_thread with "Interface::Method".
HRESULT check_thread(const char* interface_name, const char* method);

// Runs `task` later on the owner thread; any thread may post.
void post(Task task);

// Runs `task` on the owner thread `delay` from now; only the owner thread may ask.
void post_after(std::chrono::milliseconds delay, Task task);

// Held while the host's handlers run (events and completions). The runtime does not support a
// message loop inside them: a message that reaches the stand-in's window meanwhile (a task, a
// timer, or the probe posted as the outermost handler starts) was dispatched by a loop run
// inside a handler, and is logged as reentrant_loop.
class HandlerScope {
public:
    HandlerScope();
    ~HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
};

}  // namespace brevix::standin
