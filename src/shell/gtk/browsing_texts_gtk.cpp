#include "shell/gtk/browsing_texts_gtk.hpp"

namespace brevix::shell::gtk {

namespace {

// Written on the UI thread before the first window, read on it afterwards.
const BrowsingTexts*& current() {
    static const BrowsingTexts* texts = nullptr;
    return texts;
}

}  // namespace

void set_browsing_texts(const BrowsingTexts& texts) { current() = &texts; }

const BrowsingTexts& browsing_texts() {
    static const BrowsingTexts defaults;
    return current() != nullptr ? *current() : defaults;
}

}  // namespace brevix::shell::gtk
