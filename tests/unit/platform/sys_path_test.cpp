#include "platform/platform.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct PathCase {
    const char* root; // nullptr: DEVICE_ROOT unset
    const char* logical;
    const char* expected;
};

class SysPathTest : public ::testing::TestWithParam<PathCase> {
  protected:
    void TearDown() override { unsetenv("DEVICE_ROOT"); }
};

TEST_P(SysPathTest, Maps) {
    const PathCase& c = GetParam();
    if (c.root)
        setenv("DEVICE_ROOT", c.root, 1);
    else
        unsetenv("DEVICE_ROOT");
    EXPECT_EQ(sys_path(c.logical), c.expected) << "root=" << (c.root ? c.root : "(unset)");
}

const PathCase cases[] = {
    // Unset or empty root: everything stays.
    {nullptr, "/dev/gpio", "/dev/gpio"},
    {"", "/etc/params.dat", "/etc/params.dat"},
    {"/", "/dev/gpio", "/dev/gpio"},
    // Mapped prefixes, and the prefix directories themselves.
    {"/tmp/ps.a", "/dev/gpio", "/tmp/ps.a/dev/gpio"},
    {"/tmp/ps.a", "/dev/mtdblock0", "/tmp/ps.a/dev/mtdblock0"},
    {"/tmp/ps.a", "/dev/dot4/epsb", "/tmp/ps.a/dev/dot4/epsb"},
    {"/tmp/ps.a", "/dev", "/tmp/ps.a/dev"},
    {"/tmp/ps.a", "/etc/params.dat", "/tmp/ps.a/etc/params.dat"},
    {"/tmp/ps.a", "/var/resolv.conf", "/tmp/ps.a/var/resolv.conf"},
    {"/tmp/ps.a", "/tmp/alive", "/tmp/ps.a/tmp/alive"},
    {"/tmp/ps.a", "/flash/setkey", "/tmp/ps.a/flash/setkey"},
    {"/tmp/ps.a", "/proc/product_params", "/tmp/ps.a/proc/product_params"},
    // A trailing slash on the root is not doubled.
    {"/tmp/ps.a/", "/etc/life", "/tmp/ps.a/etc/life"},
    // The root directory itself is the device root.
    {"/tmp/ps.a", "/", "/tmp/ps.a/"},
    {"/tmp/ps.a/", "/", "/tmp/ps.a/"},
    // /dev/null is the host's.
    {"/tmp/ps.a", "/dev/null", "/dev/null"},
    // Never mapped.
    {"/tmp/ps.a", "/proc/self/maps", "/proc/self/maps"},
    {"/tmp/ps.a", "/proc/net/dev", "/proc/net/dev"},
    {"/tmp/ps.a", "/proc/sys/net/ipv6/conf/eth0/autoconf", "/proc/sys/net/ipv6/conf/eth0/autoconf"},
    {"/tmp/ps.a", "/proc/meminfo", "/proc/meminfo"},
    {"/tmp/ps.a", "/proc/version", "/proc/version"},
    {"/tmp/ps.a", "/sys/class/net/eth0/carrier", "/sys/class/net/eth0/carrier"},
    // Only whole path components match a prefix.
    {"/tmp/ps.a", "/devices/x", "/devices/x"},
    {"/tmp/ps.a", "/etcetera", "/etcetera"},
    {"/tmp/ps.a", "/proc/product_params2", "/proc/product_params2"},
    {"/tmp/ps.a", "/proc/mounts", "/proc/mounts"},
    // Relative paths are not the device's file system paths.
    {"/tmp/ps.a", "dev/gpio", "dev/gpio"},
};

INSTANTIATE_TEST_SUITE_P(Table, SysPathTest, ::testing::ValuesIn(cases));

} // namespace
