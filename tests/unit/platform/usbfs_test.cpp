// usbfs through the device layer against the simulated USB printer of devsim.
#include "platform/platform.h"
#include "platform/usbfs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "device_root.h"
#include "devsim_process.h"

#ifdef PS_DEVSIM_PATH

namespace {

constexpr const char* PRINTER = "/dev/bus/usb/001/002";
constexpr const char* HUB = "/dev/bus/usb/001/001";
constexpr const char* PRINTER_NAME = "bus/usb/001/002";

class UsbfsTest : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        ASSERT_TRUE(make_root());
        ASSERT_TRUE(
            sim_.start(PS_DEVSIM_PATH, root_.string(), {"--no-button", "--usb-printers", "1"}));
        fd_ = usbfs_open(PRINTER);
        ASSERT_GE(fd_, 0) << strerror(errno);
    }
    void TearDown() override {
        if (fd_ >= 0) usbfs_close(fd_);
        sim_.stop();
        remove_root();
    }
    std::string command(const std::string& line) { return sim_.command(line); }
    // Waits until the descriptor announces a finished transfer (or a hang-up).
    bool wait_ready(int fd, int ms = 5000) {
        bool rd = false, wr = false;
        usbfs_select_sets(fd, &rd, &wr);
        pollfd p{fd, short((rd ? POLLIN : 0) | (wr ? POLLOUT : 0)), 0};
        return poll(&p, 1, ms) == 1;
    }
    usbdevfs_urb* reap_one() {
        usbdevfs_urb* done = nullptr;
        if (!wait_ready(fd_)) return nullptr;
        return usbfs_reap_nowait(fd_, &done) == 0 ? done : nullptr;
    }
    static usbdevfs_urb bulk(uint8_t endpoint, void* buf, int len) {
        usbdevfs_urb urb{};
        urb.type = USBDEVFS_URB_TYPE_BULK;
        urb.endpoint = endpoint;
        urb.buffer = buf;
        urb.buffer_length = len;
        return urb;
    }
    std::string capture() { return read_file("/sim/bus_usb_001_002.out"); }

    DevsimProcess sim_;
    int fd_ = -1;
};

TEST_F(UsbfsTest, DescriptorsConnectInfoAndHubPorts) {
    uint8_t buf[512];
    ssize_t n = usbfs_read_descriptors(fd_, buf, sizeof buf);
    ASSERT_EQ(n, 18 + 32);
    EXPECT_EQ(buf[0], 18);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(buf[18 + 1], 2);     // configuration descriptor
    EXPECT_EQ(buf[18 + 9 + 5], 7); // interface class: printer
    unsigned devnum = 0;
    bool slow = true;
    ASSERT_EQ(usbfs_connect_info(fd_, &devnum, &slow), 0);
    EXPECT_EQ(devnum, 2u);
    EXPECT_FALSE(slow);
    EXPECT_EQ(usbfs_speed(fd_), 3); // high speed

    int hub = usbfs_open(HUB);
    ASSERT_GE(hub, 0);
    usbdevfs_hub_portinfo info{};
    ASSERT_EQ(usbfs_hub_portinfo(hub, &info), 0);
    EXPECT_EQ(info.nports, 4);
    EXPECT_EQ(info.port[0], 2);
    EXPECT_EQ(info.port[1], 0);
    usbfs_close(hub);
}

TEST_F(UsbfsTest, ControlTransfers) {
    uint8_t id[1023];
    int n = usbfs_control(fd_, 0xA1, 0, 0, 0, id, sizeof id, 500);
    ASSERT_GT(n, 2);
    EXPECT_EQ((id[0] << 8 | id[1]), n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id) + 2, 4), "MFG:");
    command(std::string(PRINTER_NAME) + " status 0x20");
    uint8_t status = 0;
    ASSERT_EQ(usbfs_control(fd_, 0xA1, 1, 0, 0, &status, 1, 500), 1);
    EXPECT_EQ(status, 0x20);
    // A request the printer does not know stalls.
    EXPECT_EQ(usbfs_control(fd_, 0xC1, 9, 0, 0, &status, 1, 500), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(usbfs_claim_interface(fd_, 0), 0);
    EXPECT_EQ(usbfs_set_configuration(fd_, 1), 0);
    EXPECT_EQ(usbfs_set_interface(fd_, 0, 0), 0);
    EXPECT_EQ(usbfs_set_interface(fd_, 0, 5), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(UsbfsTest, BulkOutIsReapedAsTheSameUrbAndCaptured) {
    std::string data(40000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    usbdevfs_urb a = bulk(0x01, data.data(), 16384);
    usbdevfs_urb b = bulk(0x01, data.data() + 16384, int(data.size() - 16384));
    ASSERT_EQ(usbfs_submit(fd_, &a), 0);
    ASSERT_EQ(usbfs_submit(fd_, &b), 0);
    EXPECT_EQ(reap_one(), &a);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.actual_length, 16384);
    EXPECT_EQ(reap_one(), &b);
    usbdevfs_urb* none = nullptr;
    EXPECT_EQ(usbfs_reap_nowait(fd_, &none), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(capture(), data);
}

TEST_F(UsbfsTest, DiscardedTransferIsStillReapedWithENOENT) {
    uint8_t buf[64];
    usbdevfs_urb in = bulk(0x82, buf, sizeof buf);
    ASSERT_EQ(usbfs_submit(fd_, &in), 0);
    usbdevfs_urb* done = nullptr;
    EXPECT_EQ(usbfs_reap_nowait(fd_, &done), -1); // the printer has nothing to say yet
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(usbfs_discard(fd_, &in), 0);
    EXPECT_EQ(reap_one(), &in);
    EXPECT_EQ(in.status, -ENOENT);
    // Once handed back it is no longer the kernel's: a second discard fails.
    EXPECT_EQ(usbfs_discard(fd_, &in), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(UsbfsTest, DiscardAfterCompletionFailsAndTheTransferIsReapedOnce) {
    uint8_t buf[64];
    command(std::string(PRINTER_NAME) + " reply 404a4c");
    usbdevfs_urb in = bulk(0x82, buf, sizeof buf);
    ASSERT_EQ(usbfs_submit(fd_, &in), 0);
    ASSERT_TRUE(wait_ready(fd_));
    EXPECT_EQ(usbfs_discard(fd_, &in), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(reap_one(), &in);
    EXPECT_EQ(in.status, 0);
    ASSERT_EQ(in.actual_length, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "@JL");
    usbdevfs_urb* done = nullptr;
    EXPECT_EQ(usbfs_reap_nowait(fd_, &done), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// Several finished transfers come back in one answer; each is still reaped on its own, in the
// order they finished, and the descriptor stays readable until the last has been handed out.
TEST_F(UsbfsTest, FinishedTransfersAreReapedOneByOneInOrder) {
    std::string data(3000, 'o');
    uint8_t buf[64] = {};
    command(std::string(PRINTER_NAME) + " reply 414243");
    usbdevfs_urb a = bulk(0x01, data.data(), 1000);
    usbdevfs_urb b = bulk(0x01, data.data() + 1000, 2000);
    usbdevfs_urb in = bulk(0x82, buf, sizeof buf);
    ASSERT_EQ(usbfs_submit(fd_, &a), 0);
    ASSERT_EQ(usbfs_submit(fd_, &b), 0);
    ASSERT_EQ(usbfs_submit(fd_, &in), 0);
    EXPECT_EQ(reap_one(), &a);
    EXPECT_EQ(a.actual_length, 1000);
    // b has finished and waits to be reaped: it can no longer be discarded.
    EXPECT_EQ(usbfs_discard(fd_, &b), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(wait_ready(fd_, 0));
    EXPECT_EQ(reap_one(), &b);
    EXPECT_EQ(b.actual_length, 2000);
    EXPECT_TRUE(wait_ready(fd_, 0));
    EXPECT_EQ(reap_one(), &in);
    ASSERT_EQ(in.actual_length, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "ABC");
    EXPECT_FALSE(wait_ready(fd_, 0));
    usbdevfs_urb* done = nullptr;
    EXPECT_EQ(usbfs_reap_nowait(fd_, &done), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(capture(), data);
}

// Finished transfers wait on the host's side: a reap asks the device nothing (it works while
// every request to the device fails), and those that finished before an unplug are reaped
// before the reap says ENODEV.
TEST_F(UsbfsTest, FinishedTransfersAreReapedWithoutAskingTheDevice) {
    std::string data(2000, 'r');
    usbdevfs_urb a = bulk(0x01, data.data(), 1200);
    usbdevfs_urb b = bulk(0x01, data.data() + 1200, 800);
    ASSERT_EQ(usbfs_submit(fd_, &a), 0); // both finish before their submit is answered
    ASSERT_EQ(usbfs_submit(fd_, &b), 0);
    command(std::string("fail ") + PRINTER_NAME + " ioctl EIO");
    EXPECT_EQ(usbfs_speed(fd_), -1);
    EXPECT_EQ(reap_one(), &a);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.actual_length, 1200);
    command(std::string(PRINTER_NAME) + " unplug");
    EXPECT_EQ(reap_one(), &b);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.actual_length, 800);
    ASSERT_TRUE(wait_ready(fd_));
    usbdevfs_urb* done = nullptr;
    EXPECT_EQ(usbfs_reap_nowait(fd_, &done), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(capture(), data);
}

TEST_F(UsbfsTest, RateLimitHoldsBulkOutBack) {
    command(std::string(PRINTER_NAME) + " rate 1000");
    std::string data(4096, 'x');
    usbdevfs_urb a = bulk(0x01, data.data(), int(data.size()));
    ASSERT_EQ(usbfs_submit(fd_, &a), 0);
    usbdevfs_urb* done = nullptr;
    EXPECT_EQ(usbfs_reap_nowait(fd_, &done), -1);
    EXPECT_EQ(errno, EAGAIN);
    command(std::string(PRINTER_NAME) + " rate 0");
    EXPECT_EQ(reap_one(), &a);
    EXPECT_EQ(capture(), data);
}

TEST_F(UsbfsTest, UnplugFailsWithENODEVAndReplugGivesANewDeviceNumber) {
    uint8_t buf[64];
    usbdevfs_urb in = bulk(0x82, buf, sizeof buf);
    ASSERT_EQ(usbfs_submit(fd_, &in), 0);
    command(std::string(PRINTER_NAME) + " unplug");
    EXPECT_TRUE(wait_ready(fd_)); // the hang-up wakes a select
    usbdevfs_urb* done = nullptr;
    EXPECT_EQ(usbfs_reap_nowait(fd_, &done), -1);
    EXPECT_EQ(errno, ENODEV);
    uint8_t status;
    EXPECT_EQ(usbfs_control(fd_, 0xA1, 1, 0, 0, &status, 1, 500), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(usbfs_open(PRINTER), -1); // the file is gone

    command(std::string(PRINTER_NAME) + " replug");
    int again = usbfs_open(PRINTER);
    ASSERT_GE(again, 0);
    unsigned devnum = 0;
    bool slow = false;
    ASSERT_EQ(usbfs_connect_info(again, &devnum, &slow), 0);
    EXPECT_EQ(devnum, 3u);
    // The old open stays dead.
    EXPECT_EQ(usbfs_connect_info(fd_, &devnum, &slow), -1);
    EXPECT_EQ(errno, ENODEV);
    usbfs_close(again);
}

// Posted submits do not wait for the device's answer: the transfers still come back through
// the reap as the caller's own records, in order, and a discard right after one finds it.
TEST_F(UsbfsTest, PostedSubmitsAreReapedInOrderAndCanBeDiscarded) {
    std::string data(20000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 13);
    uint8_t buf[64] = {};
    command(std::string(PRINTER_NAME) + " reply 5859");
    usbdevfs_urb a = bulk(0x01, data.data(), 16384);
    usbdevfs_urb b = bulk(0x01, data.data() + 16384, int(data.size() - 16384));
    usbdevfs_urb in = bulk(0x82, buf, sizeof buf);
    usbdevfs_urb waiting = bulk(0x82, buf, sizeof buf);
    ASSERT_EQ(usbfs_submit_posted(fd_, &a), 0);
    ASSERT_EQ(usbfs_submit_posted(fd_, &b), 0);
    ASSERT_EQ(usbfs_submit_posted(fd_, &in), 0);
    ASSERT_EQ(usbfs_submit_posted(fd_, &waiting), 0);
    EXPECT_EQ(usbfs_discard(fd_, &waiting), 0); // the printer has nothing more to say
    for (usbdevfs_urb* want : {&a, &b, &in, &waiting}) {
        usbdevfs_urb* got = reap_one();
        ASSERT_EQ(got, want);
    }
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.actual_length, int(data.size() - 16384));
    ASSERT_EQ(in.actual_length, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "XY");
    EXPECT_EQ(waiting.status, -ENOENT);
    EXPECT_FALSE(wait_ready(fd_, 0));
    EXPECT_EQ(capture(), data);
}

// A posted submit that the device refuses is not lost: it is reaped with the error.
TEST_F(UsbfsTest, RefusedPostedSubmitIsReapedWithItsError) {
    struct Case {
        const char* name;
        uint8_t type;
        uint8_t endpoint;
        bool failing; // every request of the device fails with EIO while it is submitted
        int status;
    };
    const Case cases[] = {
        {"unknown endpoint", USBDEVFS_URB_TYPE_BULK, 0x05, false, -ENOENT},
        {"not a bulk transfer", USBDEVFS_URB_TYPE_ISO, 0x01, false, -EINVAL},
        {"device failing", USBDEVFS_URB_TYPE_BULK, 0x01, true, -EIO},
    };
    char byte = 'z';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failing) command("fail bus/usb/001/002 ioctl EIO");
        usbdevfs_urb urb = bulk(c.endpoint, &byte, 1);
        urb.type = c.type;
        ASSERT_EQ(usbfs_submit_posted(fd_, &urb), 0);
        if (c.failing) {
            // A request with an answer is served after the posted one; then the reap must get
            // through.
            EXPECT_EQ(usbfs_speed(fd_), -1);
            command("fail bus/usb/001/002 ioctl off");
        }
        EXPECT_EQ(reap_one(), &urb);
        EXPECT_EQ(urb.status, c.status);
        EXPECT_EQ(urb.actual_length, 0);
    }
    EXPECT_EQ(capture(), "");
}

// Transfers submitted together go out in order, as each would alone; a batch stops before a
// transfer it cannot send. A reap hands back every finished one in a call, in order; one that
// returns fewer than asked for saw the last of them, and after an unplug the finished ones come
// back before ENODEV.
TEST_F(UsbfsTest, BatchedSubmitsAndReapsKeepTheOrder) {
    std::string data(40000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    uint8_t buf[64] = {};
    command(std::string(PRINTER_NAME) + " reply 5859");
    usbdevfs_urb a = bulk(0x01, data.data(), 16384);
    usbdevfs_urb b = bulk(0x01, data.data() + 16384, 16384);
    usbdevfs_urb in = bulk(0x82, buf, sizeof buf);
    usbdevfs_urb c = bulk(0x01, data.data() + 32768, int(data.size() - 32768));
    usbdevfs_urb bad = bulk(0x01, nullptr, 10);
    usbdevfs_urb* batch[] = {&a, &b, &in, &bad, &c};
    ASSERT_EQ(usbfs_submit_batch(fd_, batch, 5), 3);
    ASSERT_EQ(usbfs_submit_batch(fd_, &batch[3], 2), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(usbfs_submit_batch(fd_, &batch[4], 1), 1);
    std::vector<usbdevfs_urb*> got;
    for (int i = 0; i < 50 && got.size() < 4 && wait_ready(fd_); ++i) {
        usbdevfs_urb* done[8] = {};
        int n = usbfs_reap_batch(fd_, done, 8);
        ASSERT_GE(n, 0);
        got.insert(got.end(), done, done + n);
    }
    EXPECT_EQ(got, (std::vector<usbdevfs_urb*>{&a, &b, &in, &c}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(in.actual_length)), "XY");
    usbdevfs_urb* none[2];
    EXPECT_EQ(usbfs_reap_batch(fd_, none, 2), 0);
    EXPECT_EQ(capture(), data);

    ASSERT_EQ(usbfs_submit_batch(fd_, batch, 2), 2);
    ASSERT_GE(usbfs_speed(fd_), 0); // answered after the posted submits: both have finished
    command(std::string(PRINTER_NAME) + " unplug");
    got.clear();
    int n = 0;
    for (int i = 0; i < 50 && (n = usbfs_reap_batch(fd_, none, 2)) >= 0; ++i) {
        got.insert(got.end(), none, none + n);
        if (got.size() < 2) wait_ready(fd_);
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(got, (std::vector<usbdevfs_urb*>{&a, &b}));
}

// On a device that is gone a posted transfer is dropped like the others: the reap says ENODEV.
TEST_F(UsbfsTest, PostedSubmitAfterUnplugEndsInENODEV) {
    unsigned devnum = 0;
    bool slow = false;
    ASSERT_EQ(usbfs_connect_info(fd_, &devnum, &slow), 0);
    command(std::string(PRINTER_NAME) + " unplug");
    ASSERT_TRUE(wait_ready(fd_));
    char byte = 'z';
    usbdevfs_urb urb = bulk(0x01, &byte, 1);
    int r = usbfs_submit_posted(fd_, &urb);
    if (r < 0) {
        EXPECT_EQ(errno, ENODEV);
    }
    usbdevfs_urb* done = nullptr;
    EXPECT_EQ(usbfs_reap_nowait(fd_, &done), -1);
    EXPECT_EQ(errno, ENODEV);
}

} // namespace

#endif

namespace {

TEST(UsbfsSets, RealNodesReportFinishedTransfersAsWritable) {
    int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    bool rd = false, wr = false;
    usbfs_select_sets(fd, &rd, &wr);
    EXPECT_TRUE(rd);
    EXPECT_TRUE(wr);
    close(fd);
}

TEST(UsbfsMount, NothingIsMountedOnADevelopmentRoot) {
    setenv("DEVICE_ROOT", "/tmp", 1);
    EXPECT_EQ(usbfs_mount_dev(), 0);
    usbfs_unmount_dev(); // nothing was mounted: nothing to unmount
    unsetenv("DEVICE_ROOT");
}

} // namespace
