/*
 * Hands out queued tasks one at a time, waking the consumer again while more wait, with woken_
 * sparing a second wake before the first is served.
 */
#include "shell/task_queue.hpp"

#include <utility>

namespace brevix::shell {

bool TaskQueue::post(Task task) {
    std::lock_guard lock(mutex_);
    if (closed_ || !task) {
        return false;
    }
    tasks_.push_back(std::move(task));
    if (!woken_) {
        woken_ = wake_();
    }
    return true;
}

Task TaskQueue::take_next(bool stopping) {
    std::lock_guard lock(mutex_);
    woken_ = false;
    if (tasks_.empty() || stopping || closed_) {
        return {};
    }
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    if (!tasks_.empty()) {
        woken_ = wake_();
    }
    return task;
}

void TaskQueue::close() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    // Destroyed after the lock is released, so that a task's destructor may call post() without
    // deadlock.
    dropped.clear();
}

}  // namespace brevix::shell
