// The thread count as OpenMP receives it.
#include <gtest/gtest.h>
#include <omp.h>

#include <climits>

#include "plugin/platform/settings_file.h"

namespace {

// Values below 1 are raised to 1 and values above kMaxThreadCount lowered to it.
TEST(ThreadCount, ReachesOpenMpWithinOneAndTheCap) {
    struct Case {
        int32_t setting;
        int expected;
    } cases[] = {
        {INT32_MIN, 1}, {-3, 1}, {0, 1}, {1, 1}, {8, 8},
        {tenvik::kMaxThreadCount, tenvik::kMaxThreadCount},
        {tenvik::kMaxThreadCount + 1, tenvik::kMaxThreadCount},
        {INT32_MAX, tenvik::kMaxThreadCount},
    };
    // The setting outlasts the test, so the earlier value is kept and put back for tests that
    // follow.
    const int before = omp_get_max_threads();
    for (const Case& c : cases) {
        tenvik::applyThreadCount(c.setting);
        EXPECT_EQ(omp_get_max_threads(), c.expected) << "setting " << c.setting;
    }
    omp_set_num_threads(before);
}

}  // namespace
