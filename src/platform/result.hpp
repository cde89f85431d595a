#pragma once
// Errors as values: an operating-system error code (0 when the error did not come from the
// system) and a readable description.

#include <expected>
#include <string>

namespace brevix {

struct Error {
    int code = 0;         // errno / GetLastError() value, 0 when not from the system
    std::string message;  // complete, human-readable; for OS errors ends in " (os error N)"
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, int code = 0) {
    return std::unexpected<Error>(Error{code, std::move(message)});
}

}  // namespace brevix
