#pragma once

namespace brevix::platform {

// Makes a write to a stream whose reader has gone (standard error piped to a parent that
// closed its end) fail with an error instead of ending the process. Child processes still
// start with the default dispositions.
void ignore_broken_pipes();

}  // namespace brevix::platform
