// The printer-side configuration protocol's settings entry point.
#include "params/params.h"
#include "runtime/shutdown_fixture.h"

namespace {

using RemoteConfig = Shutdown;

TEST_F(RemoteConfig, OtherBitsStoreNothing) {
    params_load();
    std::string before = get("/etc/params.dat");
    // None of these bits is 0x100, and the file must stay the same byte for byte.
    remote_config_apply(0x8000 | 0x10000 | 0x400 | 0x2000);
    EXPECT_EQ(get("/etc/params.dat"), before);
    EXPECT_FALSE(shutdown_pending()); // no restart without 0x100
}

TEST_F(RemoteConfig, RestartAndFactoryReset) {
    params_load();
    remote_config_apply(0x100);
    EXPECT_TRUE(shutdown_pending());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pump(exited));
    EXPECT_EQ(get("/etc/params.dat"), params_); // a restart keeps the settings

    // Runs the fixture's hooks by hand, so the second half starts from a fresh set-up after the
    // first has already exited.
    TearDown();
    SetUp();
    params_load();
    // -1 sets every bit, so the restart bit 0x100 comes along with the reset.
    remote_config_apply(-1);
    ASSERT_TRUE(pump(exited));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(get("/etc/params.dat"), std::string(PARAM_FILE_SIZE, '\xff'));
}

} // namespace
