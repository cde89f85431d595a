#pragma once
// Event handler lists as the SDK's add_/remove_ pairs keep them, and deferrals: an event whose
// handlers may ask for time goes on only once they have returned and completed every deferral.

#include <memory>
#include <utility>
#include <vector>

#include "standin/object.hpp"
#include "standin/ui_thread.hpp"

namespace brevix::standin {

std::int64_t next_event_token();

// A completion handler's call, counted as a handler.
template <class Handler, class... Arguments>
HRESULT invoke_handler(Handler& handler, Arguments... arguments) {
    const HandlerScope in_handler;
    return handler.Invoke(arguments...);
}

template <class Handler>
class EventHandlers {
public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) {
            return E_POINTER;
        }
        token->value = next_event_token();
        handlers_.emplace_back(token->value, handler);
        return S_OK;
    }
    // An unknown token is no error, as in the SDK.
    HRESULT remove(EventRegistrationToken token) {
        std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }
    // Every handler, in the order they were added; a handler added or removed meanwhile
    // takes effect from the next event.
    template <class... Arguments>
    void raise(Arguments... arguments) {
        const auto snapshot = handlers_;
        const HandlerScope in_handlers;
        for (const auto& [token, handler] : snapshot) {
            (void)handler->Invoke(arguments...);
        }
    }
    void clear() { handlers_.clear(); }
    [[nodiscard]] bool empty() const { return handlers_.empty(); }
    [[nodiscard]] std::size_t size() const { return handlers_.size(); }

private:
    std::vector<std::pair<std::int64_t, ComPtr<Handler>>> handlers_;
};

// Holds an event's continuation until its handlers have returned and each deferral they took
// is complete; the continuation is then posted to the owner thread.
class DeferralGate : public std::enable_shared_from_this<DeferralGate> {
public:
    static std::shared_ptr<DeferralGate> make();

    // A deferral for a handler (GetDeferral).
    HRESULT take(ICoreWebView2Deferral** deferral);
    // Called once, after the last handler returned, with what follows the event.
    void handlers_returned(Task then);

private:
    DeferralGate() = default;
    friend class Deferral;
    void release();

    int outstanding_ = 1;  // the handlers themselves, until they have returned
    Task then_;
};

class Deferral final : public StandinObject<Deferral, ICoreWebView2Deferral> {
public:
    static constexpr const char* interface_name = "ICoreWebView2Deferral";
    using Answered = std::tuple<ICoreWebView2Deferral>;

    explicit Deferral(std::shared_ptr<DeferralGate> gate) : gate_(std::move(gate)) {}

    HRESULT STDMETHODCALLTYPE Complete() override;

private:
    std::shared_ptr<DeferralGate> gate_;
};

}  // namespace brevix::standin
