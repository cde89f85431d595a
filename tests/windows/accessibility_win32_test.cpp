// The announcement of a start-up failure through UI Automation, with recording functions in
// place of uiautomationcore.dll's: the call the system receives, whether or not the system
// has a screen reader or implements the event.

#include <gtest/gtest.h>
#include <windows.h>

#include <oleauto.h>

#include <iostream>
#include <string>
#include <vector>

#include "shell/win32/accessibility_win32.hpp"

namespace brevix::shell::win32 {
namespace {

// A provider that counts its references, so that the test sees it released.
class CountedProvider : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    ULONG references = 0;
};

struct Raised {
    IUnknown* provider;
    int kind;
    int processing;
    std::wstring text;
    std::wstring activity;
};

CountedProvider provider;
HWND asked_for = nullptr;
std::vector<Raised> raised;
HRESULT provider_answer = S_OK;

HRESULT WINAPI recording_host_provider(HWND window, IUnknown** out) {
    asked_for = window;
    if (FAILED(provider_answer)) {
        *out = nullptr;
        return provider_answer;
    }
    provider.AddRef();
    *out = &provider;
    return S_OK;
}

HRESULT WINAPI recording_raise(IUnknown* source, int kind, int processing, BSTR text,
                               BSTR activity) {
    raised.push_back({source, kind, processing, std::wstring(text, ::SysStringLen(text)),
                      std::wstring(activity, ::SysStringLen(activity))});
    return S_OK;
}

class UiaAnnouncement : public ::testing::Test {
protected:
    void SetUp() override {
        provider.references = 0;
        asked_for = nullptr;
        raised.clear();
        provider_answer = S_OK;
    }
    const HWND window = reinterpret_cast<HWND>(0x1234);
    const UiaFunctions recording{&recording_host_provider, &recording_raise};
};

TEST_F(UiaAnnouncement, RaisesTheNotificationOnTheWindowsProviderWithTheWholeMessage) {
    const std::string message = "無法建立主視窗。";
    EXPECT_TRUE(announce_on_window(window, message, recording));
    EXPECT_EQ(asked_for, window);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].provider, &provider);
    EXPECT_EQ(raised[0].kind, notification_kind_other);
    EXPECT_EQ(raised[0].processing, notification_processing_important_all);
    EXPECT_EQ(raised[0].text, L"無法建立主視窗。");
    EXPECT_EQ(raised[0].activity, startup_failure_activity);
    EXPECT_EQ(provider.references, 0u) << "the provider was not released";
}

TEST_F(UiaAnnouncement, NothingWhereTheSystemCannot) {
    EXPECT_FALSE(announce_on_window(window, "x", UiaFunctions{&recording_host_provider, nullptr}));
    EXPECT_FALSE(announce_on_window(window, "x", UiaFunctions{nullptr, &recording_raise}));
    provider_answer = E_FAIL;
    EXPECT_FALSE(announce_on_window(window, "x", recording));
    EXPECT_TRUE(raised.empty());
}

// On the real system (Wine's, where it runs) the call may be missing, but must not fail
// otherwise than by saying so.
TEST(UiaAnnouncementOnTheSystem, AnnouncesOrSaysItCannot) {
    const UiaFunctions& system = UiaFunctions::of_system();
    const HWND window = ::CreateWindowExW(0, L"STATIC", L"Brevix", WS_POPUP, 0, 0, 10, 10,
                                          nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    const bool announced = announce_on_window(window, "無法建立主視窗。", system);
    if (system.raise_notification_event != nullptr && system.host_provider_from_hwnd != nullptr) {
        std::cout << "the system's UI Automation " << (announced ? "took" : "refused")
                  << " the notification\n";
    } else {
        EXPECT_FALSE(announced);
    }
    ::DestroyWindow(window);
}

}  // namespace
}  // namespace brevix::shell::win32
