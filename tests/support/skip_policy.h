// Skipped tests in CI. A test that cannot run here says why and skips; under
// CI=true such a skip fails the test, because a CI machine is set up with
// everything the suite needs (scripts/install-deps.sh) and a skip there hides
// a broken build or a missing tool. Only what no installation gives, such as
// a processor feature or a privilege the machine withholds, may skip in CI,
// and the test says so by skipping with KELVRA_SKIP_ON_THIS_MACHINE().
#pragma once

#include <gtest/gtest.h>

namespace kelvra_test {

// True when the environment asks for the CI policy (CI set, and not "false" or "0").
bool UnderContinuousIntegration();

// Marks the coming skip of the running test as one its machine forces; 0, for the macro below.
int AllowSkipOnThisMachine();

// Adds the listener that fails a skipped test under CI unless the skip was allowed; the
// test programs' main calls it once.
void InstallSkipPolicy();

}  // namespace kelvra_test

// As GTEST_SKIP(), for what the machine lacks and no installation gives; the
// reason follows with <<, e.g. KELVRA_SKIP_ON_THIS_MACHINE() << "AVX2 is not available on this CPU".
#define KELVRA_SKIP_ON_THIS_MACHINE()                \
    switch (::kelvra_test::AllowSkipOnThisMachine()) \
    case 0:                                          \
    default:                                         \
        GTEST_SKIP()
