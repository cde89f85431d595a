#pragma once
#include <cstdint>
#include <string>

#include "shell/app.hpp"
#include "shell/config.hpp"

namespace brevix {

inline constexpr std::string_view main_window_label = "main";

// "http://127.0.0.1:<port>/"
std::string main_window_url(std::uint16_t port);
shell::WindowConfig main_window_config(std::uint16_t port);

}  // namespace brevix
