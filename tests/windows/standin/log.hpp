#pragma once
// The stand-in's log: JSON Lines appended to the file BREVIX_STANDIN_LOG names (nothing is
// written without it). Any thread may write; each line is written whole, under one lock, and
// reaches the file before write_log returns.

#include "standin/json_line.hpp"

namespace brevix::standin {

// Starts the "ms" clock; called when the DLL is loaded.
void start_log_clock();

void write_log(const LogLine& line);

}  // namespace brevix::standin
