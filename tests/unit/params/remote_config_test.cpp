// The printer-side configuration protocol's settings entry point.
#include "params/params.h"
#include "runtime/shutdown_fixture.h"

namespace {

bool file_has(const std::string& file, const std::string& name, const std::string& value) {
    return file.find(name + '\0' + value + '\0') != std::string::npos;
}

using RemoteConfig = Shutdown;

TEST_F(RemoteConfig, SettingsBitsWriteTheParameterFile) {
    params_load();
    g_params.ip_dhcp = 1;
    g_params.ip_bootp = 0;
    remote_config_apply(0x8000 | 0x10000 | 0x400 | 0x2000, 9101);
    std::string file = get("/etc/params.dat");
    EXPECT_TRUE(file_has(file, "lp1_tcp_port", "9101"));
    EXPECT_TRUE(file_has(file, "ip_bootp", "off"));
    EXPECT_TRUE(file_has(file, "ip_dhcp", "on"));
    EXPECT_EQ(file.find("nw_name"), std::string::npos); // no such parameter: nothing stored
    EXPECT_FALSE(shutdown_pending());                   // no restart without 0x100
}

TEST_F(RemoteConfig, RestartAndFactoryReset) {
    params_load();
    remote_config_apply(0x100, 0);
    EXPECT_TRUE(shutdown_pending());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pump(exited));
    EXPECT_EQ(get("/etc/params.dat"), params_); // a restart keeps the settings

    TearDown();
    SetUp();
    params_load();
    remote_config_apply(-1, 9101);
    ASSERT_TRUE(pump(exited));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(get("/etc/params.dat"), std::string(PARAM_FILE_SIZE, '\xff'));
}

} // namespace
