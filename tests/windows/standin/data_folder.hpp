#pragma once
// The user data folder as browser processes share it: a lock file in the folder names the
// process whose browser holds it and the options its environment was made with. Another
// process may share the folder with the same options only; a browser process that outlives
// its host (the linger fault) keeps the folder busy for a while.

#include <string>

#include "standin/sdk.hpp"

namespace brevix::standin {

// Takes the folder for this process's environments: S_OK, 0x8007139F while a live process
// holds it with other options, 0x800700AA while the browser of an ended one still lingers.
HRESULT claim_data_folder(const std::wstring& folder, const std::wstring& options);

// When the process ends: lets the folder go, or leaves it lingering when the plan says so.
void release_data_folder();

}  // namespace brevix::standin
