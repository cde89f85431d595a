// The unit tests start child processes the way the shell does, so the process containment
// is set up first, while the test program still has one thread.

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/process.hpp"

int main(int argc, char** argv) {
    if (auto contained = brevix::platform::start_process_containment(); !contained) {
        std::fprintf(stderr, "%s\n", contained.error().message.c_str());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
