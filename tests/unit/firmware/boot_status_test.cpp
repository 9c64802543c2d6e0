// Boot status commit: the words of both boot devices after the first accepted connection.
#include "firmware/flash_fixture.h"

using namespace flash_test;

namespace {

// Sets the boot words of two device files in the temporary root, runs boot_status_commit and
// compares both files and its stdout. A device file is a big-endian word plus 60 filler bytes, so
// comparing whole files also catches a write past the word. The commit acts once until
// boot_status_reset, so a test that wants another transition has to reset before calling it again.
std::string word(uint32_t w) {
    std::string s(4, '\0');
    put_be32(s, 0, w);
    return s + std::string(60, 'i'); // image bytes behind the word stay as they are
}

class BootStatus : public FlashTest {
  protected:
    void SetUp() override {
        FlashTest::SetUp();
        // The once-flag outlives a test: without the reset, a commit made by an earlier test in
        // the same process would turn the first one here into a no-op.
        boot_status_reset();
    }
};

TEST_F(BootStatus, TransitionsOnTheFirstConnection) {
    struct Case {
        const char* what;
        uint32_t in0, in1, out0, out1;
        const char* message; // expected on stdout after "SYSTEM_BOOT_OK\n"
    };
    const Case cases[] = {
        {"trial image confirmed", BS_FAIL, BS_OK, BS_OK, BS_BACKUP,
         "/dev/mtdblock0 BS_FAIL->BS_OK\n/dev/mtdblock1 BS_OK->BS_BACKUP\n"},
        {"running image good", BS_OK, BS_OK, BS_OK, BS_BACKUP, "/dev/mtdblock1 BS_OK->BS_BACKUP\n"},
        {"backup running", BS_BACKUP, BS_OK, BS_BACKUP, BS_OK, ""},
        {"update pending", BS_UPDATE, BS_UPDATE, BS_UPDATE, BS_UPDATE,
         "ERROR: BOOT STATUS OF /dev/mtdblock0==a0fffff0 not as EXPECTED\n"},
        {"erased", BS_ERASED, BS_BACKUP, BS_ERASED, BS_BACKUP,
         "ERROR: BOOT STATUS OF /dev/mtdblock0==ffffffff not as EXPECTED\n"},
        {"already backed up", BS_OK, BS_BACKUP, BS_OK, BS_BACKUP, ""},
    };
    for (const Case& c : cases) {
        boot_status_reset();
        write_file("/dev/mtdblock0", word(c.in0));
        write_file("/dev/mtdblock1", word(c.in1));
        testing::internal::CaptureStdout();
        // Zero for the error rows too: an unexpected word is reported on stdout and leaves both
        // devices alone, but the call does not fail.
        EXPECT_EQ(boot_status_commit(), 0) << c.what;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string("SYSTEM_BOOT_OK\n") + c.message) << c.what;
        EXPECT_EQ(read_file("/dev/mtdblock0"), word(c.out0)) << c.what;
        EXPECT_EQ(read_file("/dev/mtdblock1"), word(c.out1)) << c.what;
    }
}

TEST_F(BootStatus, ActsOncePerProcess) {
    write_file("/dev/mtdblock0", word(BS_FAIL));
    write_file("/dev/mtdblock1", word(BS_OK));
    testing::internal::CaptureStdout();
    EXPECT_EQ(boot_status_commit(), 0);
    // Puts back a word that a working commit would turn into BS_OK, so finding it unchanged proves
    // the second call wrote nothing.
    write_file("/dev/mtdblock0", word(BS_FAIL));
    EXPECT_EQ(boot_status_commit(), 0); // the second connection changes nothing
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file("/dev/mtdblock0"), word(BS_FAIL));
}

TEST_F(BootStatus, MissingOrShortDeviceFails) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(boot_status_commit(), -1); // no devices
    EXPECT_EQ(boot_status_commit(), 0);  // the once-flag is set anyway
    boot_status_reset();
    write_file("/dev/mtdblock0", word(BS_FAIL));
    write_file("/dev/mtdblock1", "ab"); // short read
    // Two bytes cannot hold the four-byte word. The failure comes after the first device was
    // rewritten, and that write is not undone.
    EXPECT_EQ(boot_status_commit(), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file("/dev/mtdblock0"), word(BS_OK)); // the first device was done already
}

} // namespace
