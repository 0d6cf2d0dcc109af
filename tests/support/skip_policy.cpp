#include "support/skip_policy.h"

#include <cstdlib>
#include <cstring>

namespace kelvra_test {

namespace {

// Set by KELVRA_SKIP_ON_THIS_MACHINE() in the running test, cleared when a test starts.
bool skipAllowed = false;

class CSkipPolicy : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { skipAllowed = false; }

    // Runs before the result printer, which then reports the test as failed.
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (info.result()->Skipped() && !skipAllowed)
            ADD_FAILURE() << "skipped under CI: a skip fails here unless the machine lacks what no "
                             "installation gives (KELVRA_SKIP_ON_THIS_MACHINE)";
    }
};

}  // namespace

bool UnderContinuousIntegration() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

int AllowSkipOnThisMachine() {
    skipAllowed = true;
    return 0;
}

void InstallSkipPolicy() {
    if (UnderContinuousIntegration())
        ::testing::UnitTest::GetInstance()->listeners().Append(new CSkipPolicy);
}

}  // namespace kelvra_test
