// The unit tests start child processes the way the shell does, so the process containment
// is set up first, while the test program still has one thread; and their lines carry the
// product's prefix, as the program's do.

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/process.hpp"
#include "platform/standard_streams.hpp"
#include "product/user_texts.hpp"

int main(int argc, char** argv) {
    brevix::platform::set_diagnostic_prefix(brevix::texts::diagnostic_prefix);
    if (auto contained = brevix::platform::start_process_containment(); !contained) {
        std::fprintf(stderr, "%s\n", contained.error().message.c_str());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
