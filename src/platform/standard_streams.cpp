#include "platform/standard_streams.hpp"

#include <atomic>
#include <string>
#include <string_view>

namespace brevix::platform {

namespace {

// Written once before any thread exists, read only afterwards: no lock is needed.
std::string& diagnostic_prefix() {
    static std::string prefix;
    return prefix;
}

std::atomic<bool> diagnostics_closed{false};

}  // namespace

void set_diagnostic_prefix(std::string_view prefix) {
    diagnostic_prefix() = prefix;
}

std::string diagnostic_line(std::string_view message) {
    const std::string& prefix = diagnostic_prefix();
    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line += prefix;
    line += message;
    line += '\n';
    return line;
}

void write_diagnostic(std::string_view message) noexcept {
    if (diagnostics_closed) {
        return;
    }
    try {
        write_standard_error(diagnostic_line(message));
    } catch (...) {
        // Out of memory for the line: there is nothing left to tell it with.
    }
}

void close_diagnostics() noexcept {
    diagnostics_closed = true;
}

}  // namespace brevix::platform
