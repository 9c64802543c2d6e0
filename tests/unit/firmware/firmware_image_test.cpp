// The firmware image check as the bytes reach the partition: header refusals with their
// messages, the check sum, the length bound, images split at any point.
#include "flash_fixture.h"

using namespace flash_test;

namespace {

// Feeds built images through partition_open, partition_write and partition_close and checks the
// verdict at each stage, after testing the check sum and header helpers on their own. The header
// is judged once its 128 bytes are in, and a refusal releases the partition at once. Check sum and
// completeness are settled only at the close. A verified image leaves the partition held and a
// flash task waiting, so a test has to drop both before it opens the partition again.
TEST(Crc32, ReflectedTableWithoutInversion) {
    const std::string check = "123456789";
    EXPECT_EQ(crc32_update(0, check.data(), check.size()), plain_crc(check));
    // Pre-set to all ones and inverted afterwards, it is the usual CRC-32.
    EXPECT_EQ(crc32_update(0xFFFFFFFF, check.data(), check.size()) ^ 0xFFFFFFFF, 0xCBF43926u);
    // Chunked updates give the same result as one pass.
    uint32_t crc = crc32_update(0, check.data(), 4);
    // The result for the first four bytes is the start value for the other five. As nothing is
    // inverted at either end, it can be passed on as it is.
    EXPECT_EQ(crc32_update(crc, check.data() + 4, 5), plain_crc(check));
    EXPECT_EQ(crc32_update(0, "", 0), 0u);
}

TEST(FwHeader, CompatibilityWordsMatchProjectAndHardwareVersion) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> compat;
        int expected;
    };
    // A pair is stored little-endian as (hardware << 24) | project: 0x12 and 311 (0x137) give
    // 0x12000137, bytes 37 01 00 12. The fifteenth word starts at 68 + 4 * 14 = 124 and so ends
    // exactly at the header's end; a search that stops one word early fails that row.
    const Case cases[] = {
        {"first word", {{kProject, kHw}}, 1},
        {"last of fifteen",
         {{1, 1},
          {2, 2},
          {3, 3},
          {4, 4},
          {5, 5},
          {6, 6},
          {7, 7},
          {8, 8},
          {9, 9},
          {10, 10},
          {11, 11},
          {12, 12},
          {13, 13},
          {14, 14},
          {kProject, kHw}},
         1},
        {"other hardware version", {{kProject, 0x13}}, 0},
        {"other project", {{312, kHw}}, 0},
        {"none", {}, 0},
    };
    for (const Case& c : cases) {
        ImageSpec spec;
        spec.compat = c.compat;
        std::string h = header_for("", spec);
        EXPECT_EQ(fw_header_compatible(reinterpret_cast<const uint8_t*>(h.data()), kProject, kHw),
                  c.expected)
            << c.what;
    }
}

TEST(FwHeader, MagicWordIsChecked) {
    uint8_t h[FW_HEADER_SIZE] = {};
    memcpy(h, "TQPRRTFS", 8);
    EXPECT_EQ(image_magic_ok(h), 1);
    // Changes the last byte of the first word, which a comparison of fewer than four bytes would
    // miss.
    h[3] = 'X';
    EXPECT_EQ(image_magic_ok(h), 0);
}

class ImageReceive : public FlashTest {
  protected:
    // Opens the firmware partition, writes `image` in pieces of `piece` bytes and closes;
    // returns the image status before the close and what stderr said.
    int feed(const std::string& image, size_t piece, std::string* messages = nullptr,
             bool* verified = nullptr) {
        int handle = partition_open(0x62);
        EXPECT_EQ(handle, 0);
        testing::internal::CaptureStderr();
        // Stops at the first nonzero status, so nothing is written after a refusal. The last piece
        // is cut to what remains of the image.
        for (size_t at = 0; at < image.size() && fw_image_status() == 0; at += piece)
            partition_write(handle, image.data() + at, std::min(piece, image.size() - at), 0);
        // Taken before the close because the close can still change it: a truncated image reads 0
        // here and nonzero afterwards, which is what `verified` reports.
        int status = fw_image_status();
        partition_close(handle);
        // The capture spans the close as well, so messages of the final check are included.
        std::string err = testing::internal::GetCapturedStderr();
        if (messages) *messages = err;
        if (verified) *verified = fw_image_status() == 0;
        return status;
    }
    // Drops the flash task that a verified image started, before it runs.
    static void drop_flash_task() {
        // The task goes first, so that it can no longer run once the partition and the image are
        // given up.
        task_kernel_reset();
        partition_release();
        fw_image_free();
    }
};

TEST_F(ImageReceive, HeaderRefusalsNameTheReason) {
    struct Case {
        const char* what;
        ImageSpec spec;
        std::string message;
    };
    ImageSpec bad_magic, bad_type, bad_hw, too_long;
    bad_magic.magic = "TQPX";
    bad_type.type = "KERN";
    bad_hw.compat = {{kProject, 0x13}};
    // In 32 bits, 0xFFFFFFF0 + 128 wraps to 112, which would pass a bound checked after the
    // addition.
    too_long.length = 0xFFFFFFF0; // would wrap a 32-bit length + 128
    // The type is printed as a big-endian number: "KERN" is 0x4B45524E, which is 1262834254.
    const Case cases[] = {
        {"magic", bad_magic, "incompatible"},
        {"type", bad_type, "incompatible type:1262834254"},
        {"hardware version", bad_hw, "incompatible software prj:311 hw:0x12\n"},
        {"length beyond the slot", too_long, "check_sys image length 4294967280 exceeds"},
    };
    for (const Case& c : cases) {
        std::string messages;
        // Starts as true, so the check below proves that the refusal cleared it.
        bool verified = true;
        EXPECT_EQ(feed(image_for(data_bytes(300), c.spec), 4096, &messages, &verified), 255)
            << c.what;
        EXPECT_FALSE(verified) << c.what;
        // rfind from position 0 can match only at the start, so the reason has to be the first
        // thing printed.
        EXPECT_EQ(messages.rfind(c.message, 0), 0u) << c.what << ": " << messages;
        EXPECT_EQ(messages.find("check_sys ok"), std::string::npos) << c.what;
        EXPECT_FALSE(exists("/flash/firmware.LCK")) << c.what;
        EXPECT_EQ(partition_mode(), 0) << c.what; // released at once
    }
}

TEST_F(ImageReceive, CheckSumAndCompletenessDecideAtTheClose) {
    const std::string data = data_bytes(5000);
    ImageSpec zlib_sum, claims_more;
    zlib_sum.crc = zlib_crc(data);
    claims_more.length = 5001;
    struct Case {
        const char* what;
        std::string image;
        bool verified;
    };
    // The truncated row keeps the header and 4000 of 5000 data bytes. The cut header has 100 of
    // 128 bytes, so its fields are never judged and the close has to refuse it as incomplete.
    const Case cases[] = {
        {"device check sum", image_for(data), true},
        {"usual CRC-32", image_for(data, zlib_sum), false},
        {"truncated", image_for(data).substr(0, 128 + 4000), false},
        {"longer than the data", image_for(data, claims_more), false},
        {"header only, cut", image_for(data).substr(0, 100), false},
    };
    for (const Case& c : cases) {
        std::string messages;
        bool verified = false;
        // Zero for the bad images too, since their headers give no reason to refuse before the
        // close.
        EXPECT_EQ(feed(c.image, 4096, &messages, &verified), 0) << c.what;
        EXPECT_EQ(verified, c.verified) << c.what << ": " << messages;
        if (c.verified) {
            // The close has already set this state and created the task, but the task has not run,
            // because nothing pumps the kernel here.
            EXPECT_EQ(g_flash_write_state.load(), FLASH_WRITING);
            EXPECT_NE(partition_mode(), 0); // held for the flash task
            EXPECT_GE(task_find("Flash Gordan"), 0);
            drop_flash_task();
        } else {
            EXPECT_EQ(partition_mode(), 0) << c.what;
            EXPECT_FALSE(exists("/flash/firmware.LCK")) << c.what; // nothing will be written
        }
    }
}

TEST_F(ImageReceive, HeaderSplitAcrossWritesIsCheckedOnceComplete) {
    const std::string image = image_for(data_bytes(777));
    // Sizes around the 128-byte header: 127 leaves one header byte for the second write, 128 ends
    // exactly on it, and 129 brings the first data byte along with it.
    for (size_t piece : {1u, 50u, 127u, 128u, 129u}) {
        std::string messages;
        bool verified = false;
        feed(image, piece, &messages, &verified);
        EXPECT_TRUE(verified) << piece;
        EXPECT_NE(messages.find("check_sys ok Prj:311 HwV:0x12 Version:10.5.7\n"),
                  std::string::npos)
            << messages;
        EXPECT_TRUE(exists("/flash/firmware.LCK"));
        uint8_t header[FW_HEADER_SIZE];
        // The handle is closed, but the partition is still held for the flash task, so the header
        // can still be read.
        EXPECT_EQ(partition_control(0, 2, header), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header), FW_HEADER_SIZE),
                  image.substr(0, 128));
        drop_flash_task();
    }
}

TEST_F(ImageReceive, ControlOperations) {
    uint8_t header[FW_HEADER_SIZE];
    EXPECT_EQ(partition_control(0, 2, header), -1); // nothing open
    int handle = partition_open(0x62);
    EXPECT_EQ(partition_control(handle, 1, nullptr), 0);
    // Operation 2 copies out the received header: it needs a complete header and a buffer.
    // Operation 1 above needs neither.
    EXPECT_EQ(partition_control(handle, 2, header), -1); // no header yet
    EXPECT_EQ(partition_control(handle, 2, nullptr), -1);
    EXPECT_EQ(partition_control(handle, 7, header), -1);
    partition_close(handle);
}

TEST_F(ImageReceive, TrailingBytesAreNotPartOfTheImage) {
    const std::string data = data_bytes(1000);
    bool verified = false;
    // The image is 1128 bytes long, so with pieces of 333 it ends inside the fourth write. Only
    // the declared length can separate it from the extra bytes.
    feed(image_for(data) + std::string(5000, 'x'), 333, nullptr, &verified);
    EXPECT_TRUE(verified);
    drop_flash_task();
}

TEST_F(ImageReceive, ParameterPartitionWaitsForTheImage) {
    int handle = partition_open(0x62);
    EXPECT_EQ(partition_open(0x82), -1); // a parameter change fails while an image arrives
    const std::string bad = image_for(data_bytes(10), ImageSpec{.magic = "XXXX"});
    testing::internal::CaptureStderr();
    // All 138 bytes come in one write, which completes the header, so this same call reports the
    // refusal.
    EXPECT_EQ(partition_write(handle, bad.data(), bad.size(), 0), -1);
    testing::internal::GetCapturedStderr();
    partition_close(handle);
    int params = partition_open(0x82); // works again at once after a refusal
    EXPECT_GE(params, 0);
    partition_close(params);
}

} // namespace
