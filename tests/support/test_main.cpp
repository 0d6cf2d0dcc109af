// The main of every test program: GoogleTest with the suite's skip policy.
#include <gtest/gtest.h>

#include "support/skip_policy.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kelvra_test::InstallSkipPolicy();
    return RUN_ALL_TESTS();
}
