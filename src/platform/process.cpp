#include "platform/process.hpp"

namespace brevix::platform {

std::string ExitStatus::describe() const {
    return kind == Kind::signalled ? "ended by signal " + std::to_string(code)
                                   : "exited with status " + std::to_string(code);
}

int ExitStatus::shell_status() const {
    return kind == Kind::signalled ? 128 + code : code;
}

}  // namespace brevix::platform
