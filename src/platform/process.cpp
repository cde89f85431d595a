#include "platform/process.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/standard_streams.hpp"

namespace brevix::platform {

namespace {

// Set before any child exists and never changed after, so a signal handler may read it.
std::string& leftover_line() {
    static std::string line;
    return line;
}

std::atomic<bool> leftovers_reported{false};

}  // namespace

void set_leftover_line(std::string_view message) {
    leftover_line() = diagnostic_line(message);
    // The first write looks up the stream; done here, so that a signal handler never does.
    write_standard_error({});
}

void report_leftovers() noexcept {
    if (!leftovers_reported.exchange(true)) {
        write_standard_error(leftover_line());
    }
}

std::string ExitStatus::describe() const {
    if (kind == Kind::signalled) {
        return "ended by signal " + std::to_string(code);
    }
    std::string text = "exited with status " + exit_code_digits(code);
    if (const std::string meaning = system_status_text(code); !meaning.empty()) {
        text += " (" + meaning + ")";
    }
    return text;
}

std::string exit_code_digits(int code) {
    if (code >= 0) {
        return std::to_string(code);
    }
    constexpr std::string_view hex_digits = "0123456789ABCDEF";
    // The unsigned copy makes the shifts bring in zeros. Digits are filled from the last to the
    // first, so -1 becomes 0xFFFFFFFF.
    auto bits = static_cast<std::uint32_t>(code);
    std::array<char, 8> digits{};
    for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
        *digit = hex_digits[bits & 0xFU];
        bits >>= 4U;
    }
    return "0x" + std::string(digits.data(), digits.size());
}

int ExitStatus::shell_status() const {
    // Signal 9 gives 137, the same number as a plain exit with status 137.
    return kind == Kind::signalled ? 128 + code : code;
}

}  // namespace brevix::platform
