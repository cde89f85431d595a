#include "platform/posix_object.hpp"
#include "platform/thread.hpp"

#include <pthread.h>

#include <memory>
#include <utility>

#include "platform/error_text.hpp"
#include "platform/standard_streams.hpp"

namespace brevix::platform {

namespace {

using ThreadBody = std::move_only_function<void()>;

void* run_thread_body(void* raw_body) {
    const std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(raw_body));
    // The last line of defence: an exception leaving a thread would end the whole process
    // at once (std::terminate), past every promise its owner made. Bodies catch their own.
    try {
        (*body)();
    } catch (...) {
        write_diagnostic("a thread of the shell ended by an unexpected error");
    }
    return nullptr;
}

using ThreadAttributes = PosixObject<pthread_attr_t, ::pthread_attr_init, ::pthread_attr_destroy>;

}  // namespace

Result<void> start_detached_thread(std::move_only_function<void()> body, std::size_t stack_bytes) {
    ThreadAttributes attributes;
    if (const int error = attributes.init_error(); error != 0) {
        return fail(os_error_text(error), error);
    }
    if (const int error = ::pthread_attr_setstacksize(attributes.get(), stack_bytes); error != 0) {
        return fail(os_error_text(error), error);
    }
    if (const int error = ::pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED);
        error != 0) {
        return fail(os_error_text(error), error);
    }

    auto owned_body = std::make_unique<ThreadBody>(std::move(body));
    pthread_t thread{};
    if (const int error =
            ::pthread_create(&thread, attributes.get(), &run_thread_body, owned_body.get());
        error != 0) {
        return fail(os_error_text(error), error);
    }
    // The thread owns the body from here on.
    (void)owned_body.release();
    return {};
}

}  // namespace brevix::platform
