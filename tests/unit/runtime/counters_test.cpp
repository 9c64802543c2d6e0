/*
 * Checks the counter files that survive between starts, and the tightening of a key file's mode,
 * against real files in a temporary directory tree. Tests name files by device path such as
 * /etc/life; the fixture's helpers place and read them under the temporary root, while the
 * functions under test get the same device path. Parameterised cases cover reading alone and then
 * a full read, increment and write cycle. The increment is also tested by itself, without files.
 */
#include "runtime/system.h"

#include <gtest/gtest.h>

#include "device_root.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

class DeviceRoot : public ::testing::Test, protected TempDeviceRoot {
  protected:
    // ASSERT makes a failed setup fatal, so googletest skips the test body instead of running it
    // without its directories.
    void SetUp() override { ASSERT_TRUE(make_root({"etc", "tmp", "var", "etc/certs"})); }
    void TearDown() override { remove_root(); }
    void put(const char* logical, const std::string& text) { write_file(logical, text); }
    std::string get(const char* logical) { return read_file(logical); }
};

struct ReadCase {
    const char* content; // nullptr: no file
    int found;
    int value;
};

// Each case gets a new fixture and so a new root, which is why a null content really means that
// the file is absent.
class CounterRead : public DeviceRoot, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(CounterRead, ReadsDecimalWithOptionalLineFeed) {
    const ReadCase& c = GetParam();
    if (c.content) put("/etc/life", c.content);
    // Starts at -1, a value no case expects, to prove that the reader stores 0 even when it
    // reports nothing found.
    int value = -1;
    EXPECT_EQ(counter_file_read("/etc/life", &value), c.found);
    EXPECT_EQ(value, c.value);
}

// An empty file counts as not found, but one with any content counts as found, even when no number
// can be read from it: "x12" and a lone line feed both give 1 with value 0.
INSTANTIATE_TEST_SUITE_P(Cases, CounterRead,
                         ::testing::Values(ReadCase{nullptr, 0, 0}, ReadCase{"", 0, 0},
                                           ReadCase{"41\n", 1, 41}, ReadCase{"41", 1, 41},
                                           ReadCase{"7", 1, 7}, ReadCase{"\n", 1, 0},
                                           ReadCase{"x12", 1, 0}, ReadCase{"-3\n", 1, -3}));

// The new digits overwrite the first two bytes of "41\n" and the old line feed stays, giving
// "42\n". The writer adds no line feed of its own.
TEST_F(DeviceRoot, WriteCoversOldTextWithoutTruncating) {
    put("/etc/life", "41\n");
    ASSERT_EQ(counter_file_write("/etc/life", 42), 1);
    EXPECT_EQ(get("/etc/life"), "42\n");
    int value = 0;
    EXPECT_EQ(counter_file_read("/etc/life", &value), 1);
    EXPECT_EQ(value, 42);
}

TEST_F(DeviceRoot, WriteCreatesFileWithMode0644) {
    ASSERT_EQ(counter_file_write("/tmp/alive", 1), 1);
    struct stat st;
    ASSERT_EQ(stat(path("/tmp/alive").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(get("/tmp/alive"), "1");
}

TEST_F(DeviceRoot, WriteIntoMissingDirectoryFails) {
    fs::remove_all(path("/etc"));
    // Capturing has to start before the call, as the error message must name the path that could
    // not be written.
    testing::internal::CaptureStderr();
    EXPECT_EQ(counter_file_write("/etc/life", 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/etc/life"), std::string::npos);
}

TEST_F(DeviceRoot, KeyFileSecureTightensLooseModes) {
    // With no file there is nothing to tighten and the result is 0; after the mode is changed from
    // 0644 to 0600 it is 1.
    EXPECT_EQ(key_file_secure("/etc/certs/cert_pkey.pem"), 0);
    put("/etc/certs/cert_pkey.pem", "key");
    chmod(path("/etc/certs/cert_pkey.pem").c_str(), 0644);
    EXPECT_EQ(key_file_secure("/etc/certs/cert_pkey.pem"), 1);
    struct stat st;
    ASSERT_EQ(stat(path("/etc/certs/cert_pkey.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// One start as main counts it: read, the next value, write back over the old text.
struct StartCase {
    const char* before; // nullptr: no file
    int read;
    const char* after;
};

class StartCount : public DeviceRoot, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartCount, SaturatesAndLeavesACleanNumber) {
    const StartCase& c = GetParam();
    if (c.before) put("/etc/life", c.before);
    int value = -1;
    // The result is ignored on purpose: a missing file is a valid first start and simply counts
    // from 0.
    counter_file_read("/etc/life", &value);
    EXPECT_EQ(value, c.read);
    ASSERT_EQ(counter_file_write("/etc/life", counter_next(value)), 1);
    EXPECT_EQ(get("/etc/life"), c.after);
    // Reading the file again proves that leftovers of the old text don't run into the new number.
    int again = 0;
    EXPECT_EQ(counter_file_read("/etc/life", &again), 1);
    EXPECT_EQ(again, counter_next(c.read));
}

// A single line feed right after the new digits may stay, other remains must go: "7 apples"
// becomes "8" and "1000\n\n" becomes "1001". In "99\n" the third digit of 100 covers the line
// feed. Numbers outside the int range are clamped when read, so -99999999999 reads as -2147483648
// and is written back as -2147483647.
INSTANTIATE_TEST_SUITE_P(Cases, StartCount,
                         ::testing::Values(StartCase{nullptr, 0, "1"},
                                           StartCase{"41\n", 41, "42\n"},
                                           StartCase{"2147483646", 2147483646, "2147483647"},
                                           StartCase{"2147483647", 2147483647, "2147483647"},
                                           StartCase{"2147483647\n", 2147483647, "2147483647\n"},
                                           StartCase{"99999999999", 2147483647, "2147483647"},
                                           StartCase{"-99999999999", -2147483648, "-2147483647"},
                                           StartCase{"x12", 0, "1"}, StartCase{"7 apples", 7, "8"},
                                           StartCase{"1000\n\n", 1000, "1001"},
                                           StartCase{"12\n", 12, "13\n"},
                                           StartCase{"99\n", 99, "100"}));

// At INT_MAX another increment would be signed overflow, so the value stays put. Negative values
// still count up, -1 to 0.
TEST(CounterNext, StaysAtTheLargestValue) {
    EXPECT_EQ(counter_next(0), 1);
    EXPECT_EQ(counter_next(-1), 0);
    EXPECT_EQ(counter_next(INT_MAX - 1), INT_MAX);
    EXPECT_EQ(counter_next(INT_MAX), INT_MAX);
}
