/*
 * Counts what still holds an event back and posts its continuation when the count reaches zero.
 * With one deferral the count goes from 1 to 2, then back to 0 after the handlers return and the
 * deferral completes, in either order.
 */
#include "standin/events.hpp"

#include <atomic>

namespace brevix::standin {

// Starts at 1, so a zero-initialised token matches no handler.
std::int64_t next_event_token() {
    static std::atomic<std::int64_t> last{0};
    return ++last;
}

std::shared_ptr<DeferralGate> DeferralGate::make() {
    return std::shared_ptr<DeferralGate>(new DeferralGate);
}

void DeferralGate::handlers_returned(Task then) {
    then_ = std::move(then);
    release();
}

HRESULT DeferralGate::take(ICoreWebView2Deferral** deferral) {
    if (deferral == nullptr) {
        return E_POINTER;
    }
    ++outstanding_;
    *deferral = make_object<Deferral>(shared_from_this()).Detach();
    return S_OK;
}

void DeferralGate::release() {
    if (--outstanding_ == 0 && then_) {
        post(std::exchange(then_, nullptr));
    }
}

HRESULT STDMETHODCALLTYPE Deferral::Complete() {
    if (const HRESULT entered = enter("Complete"); FAILED(entered)) {
        return entered;
    }
    if (!gate_) {
        return invalid_state;  // completed already
    }
    // Emptied before the release, so one deferral cannot count down twice.
    std::exchange(gate_, nullptr)->release();
    return S_OK;
}

}  // namespace brevix::standin
