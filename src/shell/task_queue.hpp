#pragma once
// The tasks posted to an event loop from any thread, run on the loop one per dispatch so that
// window events interleave with them. The toolkit supplies only how its loop is woken: one
// wake asks the loop for one call of take_next; while tasks are queued, exactly one wake is
// outstanding.

#include <deque>
#include <functional>
#include <mutex>

#include "shell/app.hpp"

namespace brevix::shell {

class TaskQueue {
public:
    // Asks the loop to call take_next once, soon; false when the toolkit could not (its queue
    // is full), which leaves the tasks for the next post to wake the loop for. Called with the
    // queue's lock held, so it must not post.
    using Wake = std::function<bool()>;

    explicit TaskQueue(Wake wake) : wake_(std::move(wake)) {}
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // From any thread. False, and the task dropped, when it is empty or the queue is closed.
    bool post(Task task);

    // On the loop, for each wake: takes the oldest task, waking the loop again when more
    // wait. Nothing once `stopping` (the loop has been asked to end): what is left stays
    // unrun until close.
    [[nodiscard]] Task take_next(bool stopping);

    // Refuses every later post and destroys what is still queued, unrun and outside the lock:
    // a caller waiting on one of them learns that the loop has ended. No wake comes after.
    void close();

private:
    const Wake wake_;
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool woken_ = false;  // a wake is outstanding
    bool closed_ = false;
};

}  // namespace brevix::shell
