// Start-up before the main loop, run in a child process (it installs signal handlers and
// counts the start) on a fresh device root without a board.
#include "runtime/system.h"
#include "net/frame/frame_pool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "device_root.h"

namespace {

// Runs daemon_start in the child and ends it with `check()`'s verdict (0 when it holds).
template <typename Check> void start_then(Check check) {
    TempDeviceRoot root;
    if (!root.make_root({"etc", "tmp", "var", "dev"})) _exit(3);
    char name[] = "printserverd";
    char* argv[] = {name, nullptr};
    optind = 1;
    daemon_start(1, argv);
    bool ok = check();
    root.remove_root();
    fflush(nullptr);
    _exit(ok ? 0 : 1);
}

} // namespace

TEST(Startup, CreatesTheRawFramePoolWithEveryRingBufferFree) {
    EXPECT_EXIT(start_then([] { return raw_pool_free_count() == FRAME_RING_BUFFERS; }),
                ::testing::ExitedWithCode(0), "");
}
