/*
 * Checks the partition that holds the parameter file, and the walk that finds where its records
 * end. The walk is tested on byte images in memory; the other tests open the partition in a
 * temporary device root. The partition has one holder at a time, opened with 0x82 for the
 * parameters or 0x62 for firmware, and a second open fails until the first is closed. That state
 * outlives a test, so the fixture releases the partition both before and after each one. A
 * firmware open also needs a sink, which the fixture lends.
 */
#include <gtest/gtest.h>

#include "device_root.h"
#include "taking_firmware_sink.h"
#include "storage/partition.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace {

// The end is the offset just past the last complete record, or 0 when there is none.
struct EndCase {
    const char* what;
    std::string bytes;
    size_t end;
};

std::string padded(std::string s, size_t size, char fill) {
    s.resize(size, fill);
    return s;
}

} // namespace

TEST(ParamRecordsEnd, WalksNameValuePairs) {
    // Each record is a name, NUL, a value and NUL, so the two take 2 + 2 + 3 + 3 = 10 bytes. The
    // length is given because the text holds NULs, and the literals are split because "\01" would
    // be read as a single octal escape.
    const std::string two("a\0"
                          "1\0"
                          "bb\0"
                          "22\0",
                          10);
    // A record counts only when both its NULs lie inside the image. With the name's NUL as byte 63
    // of 64 there is no room for a value, so the end stays at 10. A 0xFF ends the walk where a
    // name would start, not within a value.
    const EndCase cases[] = {
        {"free file", std::string(64, '\xff'), 0},
        {"zero first byte", std::string(64, '\0'), 0},
        {"two records then free", padded(two, 64, '\xff'), 10},
        {"two records then zero", padded(two, 64, '\0'), 10},
        {"name without NUL", padded(two + "ccc", 64, 'c'), 10},
        {"value without NUL", padded(two + std::string("cc\0", 3), 64, 'v'), 10},
        {"name NUL is the last byte", padded(two, 63, 'n') + std::string(1, '\0'), 10},
        {"0xFF inside a value hides nothing",
         padded(std::string("a\0x\xffy\0b\0"
                            "2\0",
                            10),
                64, '\xff'),
         10},
        {"records fill the image",
         std::string("a\0"
                     "1\0",
                     4),
         4},
    };
    for (const EndCase& c : cases) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(param_records_end(p, c.bytes.size()), c.end) << c.what;
    }
}

class Partition : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        ASSERT_TRUE(make_root({"etc", "var", "proc", "tmp"}));
        partition_firmware_sink_add(&taking_firmware_sink());
        partition_release();
    }
    void TearDown() override {
        // Released first, while the sink and the directory still exist, in case a failed test left
        // the partition open.
        partition_release();
        partition_firmware_sink_remove(&taking_firmware_sink());
        remove_root();
    }
};

TEST_F(Partition, SingleOpenerAndSeekToTheEndOfRecords) {
    write_file("/etc/params.dat", padded(std::string("a\0"
                                                     "1\0",
                                                     4),
                                         8192, '\xff'));
    int fd = partition_open(0x82);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(partition_mode(), 0x82);
    ASSERT_NE(partition_data(), nullptr);
    EXPECT_EQ(memcmp(partition_data(),
                     "a\0"
                     "1\0",
                     4),
              0);
    // While the partition is held, both modes are refused, including the one already open.
    EXPECT_EQ(partition_open(0x82), -1);
    EXPECT_EQ(partition_open(0x62), -1);
    // Mode 3 seeks to the end of the records, here 4. Mode 1 takes an absolute offset: from
    // position 4 it gives 10, not 14.
    EXPECT_EQ(partition_seek(fd, 0, 3), 4);
    EXPECT_EQ(partition_seek(fd, 10, 1), 10);
    EXPECT_EQ(partition_seek(fd, 0, 2), -1);
    // Goes back to the end of the records, because the write starts at the current position and
    // would otherwise land at 10.
    EXPECT_EQ(partition_seek(fd, 0, 3), 4);
    EXPECT_EQ(partition_write(fd,
                              "b\0"
                              "2\0",
                              4, 0),
              4);
    partition_close(fd);
    EXPECT_EQ(partition_mode(), 0);
    EXPECT_EQ(partition_data(), nullptr);
    // The new record must follow the old one directly, with the ninth byte still free at 0xFF.
    EXPECT_EQ(read_file("/etc/params.dat").substr(0, 9), std::string("a\0"
                                                                     "1\0b\0"
                                                                     "2\0\xff",
                                                                     9));
}

TEST_F(Partition, FirmwareHolderBlocksTheParameterFile) {
    int fw = partition_open(0x62);
    // 0 is a valid handle, so callers must test for a negative result.
    ASSERT_EQ(fw, 0);
    EXPECT_EQ(partition_open(0x82), -1);
    EXPECT_EQ(partition_data(), nullptr);
    partition_close(fw);
    int fd = partition_open(0x82);
    EXPECT_GE(fd, 0);
    partition_close(fd);
}

TEST_F(Partition, FirmwareOpenWithoutAFirmwareHalfIsRefused) {
    // TearDown removes the same sink a second time, so removal has to accept one that is no longer
    // installed.
    partition_firmware_sink_remove(&taking_firmware_sink());
    EXPECT_EQ(partition_open(0x62), -1);
    EXPECT_EQ(partition_mode(), 0);
    int fd = partition_open(0x82); // the refused open left nothing held
    EXPECT_GE(fd, 0);
    partition_close(fd);
}

TEST_F(Partition, MissingDirectoryFailsCleanly) {
    std::filesystem::remove_all(root_ / "etc");
    // The failing open may print to stderr; the text is captured and dropped to keep the test
    // output readable.
    testing::internal::CaptureStderr();
    EXPECT_EQ(partition_open(0x82), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(partition_mode(), 0);
    std::filesystem::create_directories(root_ / "etc");
    // The directory is back but params.dat is not, and the open must still succeed.
    int fd = partition_open(0x82);
    EXPECT_GE(fd, 0);
    partition_close(fd);
}
