// fw_update_from_stream over a socket, the flash task and its writer thread, and the optional
// image signature.
#include "flash_fixture.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace flash_test;

namespace {

// Runs fw_update_from_stream in a kernel task on one end of a socketpair while the test plays the
// sender on the other, then follows the flash task to its end. The two sides share one Upload
// record: the test fills in socket and length, and the task stores its results and sets `done`
// last. Tasks advance only while the test pumps passes, so long sends come from a separate thread.
// An accepted image is only verified and queued; whether it was written shows later in the device
// file and the flash states.
struct Upload {
    Socket* socket = nullptr;
    int length = 0;
    // Means that the call has not returned yet; the cancel test waits for this value to change.
    int result = -100;
    int after_action = 2;
    int64_t consumed = 0;
    bool done = false;
};

void upload_task(intptr_t word, intptr_t) {
    // The task works on the fixture's own record, which has to stay in place until the task has
    // ended.
    auto* up = reinterpret_cast<Upload*>(word);
    Stream st;
    stream_attach(&st, up->socket, nullptr);
    st.read_timeout = 1000;
    up->result = fw_update_from_stream(&st, &up->after_action, up->length, 0);
    up->consumed = st.consumed;
    stream_close(&st);
    // Set last, after the stream is closed: the waiting test then reads the other fields, and may
    // reset the record and start another round at once.
    up->done = true;
}

class FwUpdate : public FlashTest {
  protected:
    int sv[2] = {-1, -1};
    Upload up;

    // Starts the upload task on one end of a socketpair; the test writes to `sv[1]`.
    void start(int length = 0) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        up.socket = new Socket;
        // Filled in by hand, because a socketpair end has not gone through a connect or accept of
        // the network layer.
        up.socket->fd = sv[0];
        up.socket->family = AF_UNIX;
        up.socket->type = SOCK_STREAM;
        up.socket->connected = 1;
        // A receive that blocks would stop the passes that drive the tasks.
        ASSERT_TRUE(sock_set_nonblocking(up.socket));
        // Zero means that the length is not known: reading then goes on until the sender closes or
        // stalls.
        up.length = length;
        ASSERT_GE(task_create(upload_task, 4096, reinterpret_cast<intptr_t>(&up), 0, "upload"), 0);
    }
    // Sends the bytes in pieces from a thread, then closes the write side unless asked not to.
    void send_and_wait(const std::string& bytes, size_t piece, bool close_after = true) {
        // A send blocks when the socket buffer is full, and the reader empties it only while
        // pump_until runs below. Sending a large image from the test's own thread could wait
        // forever.
        std::thread writer([&] {
            for (size_t at = 0; at < bytes.size(); at += piece)
                if (send(sv[1], bytes.data() + at, std::min(piece, bytes.size() - at),
                         MSG_NOSIGNAL) < 0)
                    break;
            // Gives the reader an end of stream while the descriptor stays open for the test to
            // close later.
            if (close_after) shutdown(sv[1], SHUT_WR);
        });
        EXPECT_TRUE(pump_until([&] { return up.done; }));
        writer.join();
    }
    void TearDown() override {
        // Closed before the base teardown pumps the tasks, so an upload still waiting for bytes
        // sees the end of its stream.
        if (sv[1] >= 0) close(sv[1]);
        FlashTest::TearDown();
    }
    // The flash task has ended and asked for the end with mode 0 (or not).
    bool written() {
        // True says only that no such task exists: it holds after a failed write too, and also if
        // the task never started. Callers check the states or the device for the outcome.
        return pump_until([] { return task_find("Flash Gordan") < 0; });
    }
};

TEST_F(FwUpdate, GoodImageIsWrittenBehindTheBootWordAndRestarts) {
    const std::string image = image_for(data_bytes(200000));
    start();
    // Stays active until the flash task has ended, because the messages checked below come from
    // the write and not from the upload.
    testing::internal::CaptureStdout();
    send_and_wait(image, 50 * 1024);
    EXPECT_EQ(up.result, FW_ACCEPTED);
    EXPECT_EQ(up.after_action, 4);
    EXPECT_EQ(g_update_state, UPDATE_RUNNING);
    ASSERT_TRUE(written());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(shutdown_pending());
    EXPECT_EQ(g_flash_write_state.load(), FLASH_WRITTEN);
    EXPECT_EQ(g_flash_progress.load(), 101);
    EXPECT_EQ(g_update_state, UPDATE_IDLE);
    std::string slot = read_file("/dev/mtdblock1");
    // The boot word 0xA0FFFFF0 in big-endian order, in front of the image; the image itself starts
    // at offset 4.
    EXPECT_EQ(slot.substr(0, 4), std::string("\xA0\xFF\xFF\xF0", 4));
    // A plain truth check keeps a mismatch from printing two strings of 200 KB.
    EXPECT_TRUE(slot.substr(4) == image);
    EXPECT_NE(out.find("TQPS_TYPE_INITRAMFS dt:"), std::string::npos);
    // 128 header bytes plus 200000 data bytes; the boot word is not counted.
    EXPECT_NE(out.find(" written to:/dev/mtdblock1 size:200128 \n"), std::string::npos);
    EXPECT_NE(out.find("TQPS_TYPE_INITRAMFS write BootStatus /dev/mtdblock1 = BS_UPDATE "
                       "(0xa0fffff0)\n"),
              std::string::npos);
    EXPECT_FALSE(exists("/flash/firmware.LCK"));
    EXPECT_EQ(partition_mode(), 0);
    // The shutdown that follows ends the process with the firmware status.
    EXPECT_TRUE(pump_until([] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int>{2});
}

TEST_F(FwUpdate, ImageTrickledInSmallPiecesIsAccepted) {
    const std::string image = image_for(data_bytes(3000));
    start();
    // Pieces of 50 bytes spread the 128-byte header over three sends.
    send_and_wait(image, 50);
    EXPECT_EQ(up.result, FW_ACCEPTED);
    ASSERT_TRUE(written());
    EXPECT_EQ(read_file("/dev/mtdblock1").substr(4), image);
}

TEST_F(FwUpdate, KnownLengthStopsReadingThere) {
    const std::string image = image_for(data_bytes(4000));
    start(static_cast<int>(image.size()));
    // The connection stays open with more data behind the image.
    send_and_wait(image + "GET / HTTP/1.1\r\n", 1000, false);
    EXPECT_EQ(up.result, FW_ACCEPTED);
    // Exactly the image was taken from the stream: the request behind it was not consumed,
    // although it may have arrived with the last image bytes.
    EXPECT_EQ(up.consumed, static_cast<int64_t>(image.size()));
    ASSERT_TRUE(written());
}

TEST_F(FwUpdate, RefusedImagesLeaveNothingWritten) {
    const std::string data = data_bytes(3000);
    ImageSpec other_hw, zlib_sum, oversized;
    other_hw.compat = {{kProject, 0x21}};
    zlib_sum.crc = zlib_crc(data);
    // Still positive as a signed 32-bit number, so a check for negative lengths alone would let it
    // through.
    oversized.length = 0x7FFFFFFF;
    const std::pair<const char*, std::string> cases[] = {
        {"hardware version", image_for(data, other_hw)},
        {"usual CRC-32", image_for(data, zlib_sum)},
        {"truncated", image_for(data).substr(0, 2000)},
        {"oversized length", image_for(data, oversized)},
    };
    for (const auto& [what, image] : cases) {
        // Without a fresh record, `done` from the previous row would end the wait before this
        // upload has run.
        up = Upload{};
        if (sv[1] >= 0) close(sv[1]);
        start();
        testing::internal::CaptureStderr();
        send_and_wait(image, 700);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(up.result, FW_REFUSED) << what;
        EXPECT_EQ(g_update_state, UPDATE_IDLE) << what;
        EXPECT_EQ(g_flash_write_state.load(), FLASH_IDLE) << what;
        EXPECT_EQ(partition_mode(), 0) << what;
        EXPECT_EQ(task_find("Flash Gordan"), -1) << what;
        EXPECT_FALSE(exists("/dev/mtdblock1")) << what;
        EXPECT_FALSE(exists("/flash/firmware.LCK")) << what;
    }
    EXPECT_FALSE(shutdown_pending());
}

// A sender that goes silent or trickles ends the image within the stall bound: refused,
// nothing written, the partition and the lock file released. (The fixture's clock runs ten
// times fast: the bound of 1000 ticks is one second.)
TEST_F(FwUpdate, StalledOrTricklingSenderEndsTheImage) {
    const std::string image = image_for(data_bytes(20000));
    for (bool trickle : {false, true}) {
        up = Upload{};
        if (sv[1] >= 0) close(sv[1]);
        start();
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            // 3000 bytes go well past the header, so the image is already being received when the
            // sender stalls.
            send(sv[1], image.data(), 3000, MSG_NOSIGNAL);
            // One byte every 3 ms makes at most about 333 bytes in a second, under the 1024
            // required. A timeout that starts again with each byte would never end this upload.
            // Without `trickle` the loop is skipped and the connection stays open in silence.
            for (size_t at = 3000; trickle && !stop && at < image.size(); ++at) {
                if (send(sv[1], image.data() + at, 1, MSG_NOSIGNAL) < 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        testing::internal::CaptureStderr();
        bool ended = pump_until([&] { return up.done; }, 5000);
        // Has to come before the join: if the upload did not end, the sender would go on for the
        // remaining 17128 bytes, over 50 seconds.
        stop = true;
        sender.join();
        std::string err = testing::internal::GetCapturedStderr();
        // Checked only after the join, because a failed ASSERT returns from the test, and
        // destroying a thread that is still joinable ends the process.
        ASSERT_TRUE(ended) << (trickle ? "trickle" : "silence");
        EXPECT_EQ(up.result, FW_REFUSED);
        EXPECT_NE(err.find("fw_update: image download stalled (under 1024 bytes in 10 s), ended "
                           "after "),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("check_sys incomplete image"), std::string::npos) << err;
        EXPECT_EQ(partition_mode(), 0);
        EXPECT_FALSE(exists("/flash/firmware.LCK"));
        EXPECT_FALSE(exists("/dev/mtdblock1"));
        EXPECT_EQ(g_update_state, UPDATE_IDLE);
    }
}

// A whole image from a sender that then keeps the connection open without more data: the
// image ends at its declared length, so it is written once the sender has stalled.
TEST_F(FwUpdate, WholeImageFromASenderThatStaysOpenIsWritten) {
    const std::string image = image_for(data_bytes(8000));
    start();
    testing::internal::CaptureStderr();
    send_and_wait(image, 4000, false);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(up.result, FW_ACCEPTED);
    ASSERT_TRUE(written());
    EXPECT_EQ(read_file("/dev/mtdblock1").substr(4), image);
}

// A restart cancels an image still arriving: the feeding task stops at once, even while it
// waits for the next bytes.
TEST_F(FwUpdate, CancelEndsTheImageAtOnce) {
    const std::string image = image_for(data_bytes(20000));
    start();
    send(sv[1], image.data(), 5000, MSG_NOSIGNAL);
    // The lock file shows that the header was accepted and the image is being received, so there
    // is something to cancel.
    ASSERT_TRUE(pump_until([&] { return exists("/flash/firmware.LCK"); }, 2000));
    // The condition is never true, so this pumps for the full 50 ms. The task takes in all 5000
    // bytes meanwhile, the number that the message below has to show.
    pump_until([] { return false; }, 50); // the task is waiting for more
    testing::internal::CaptureStderr();
    fw_update_cancel();
    // The limit of 500 ms is shorter than the stall bound, so an upload that ended only by
    // stalling would fail here.
    bool ended = pump_until([&] { return up.result != -100; }, 500); // returned
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(up.result, FW_REFUSED);
    EXPECT_NE(err.find("fw_update: image download ended for the restart after 5000 bytes\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(partition_mode(), 0);
    EXPECT_FALSE(exists("/flash/firmware.LCK"));
    int params = partition_open(0x82); // the restart can take the partition now
    EXPECT_GE(params, 0);
    partition_close(params);
    fw_update_cancel(); // nothing to cancel: no effect
    EXPECT_EQ(partition_mode(), 0);
}

TEST_F(FwUpdate, BusyAndHeldPartition) {
    g_update_state = UPDATE_RUNNING;
    start();
    send_and_wait("", 1);
    EXPECT_EQ(up.result, FW_BUSY);
    // The state belongs to the update already running, so the rejected one must leave it as it is.
    EXPECT_EQ(g_update_state, UPDATE_RUNNING);

    g_update_state = UPDATE_IDLE;
    int params = partition_open(0x82); // a parameter write holds the partition
    ASSERT_GE(params, 0);
    up = Upload{};
    close(sv[1]);
    start();
    send_and_wait(image_for(data_bytes(10)), 1000);
    EXPECT_EQ(up.result, FW_HELD);
    // A held partition counts as a failed update, unlike a refused image, which returns both
    // states to idle.
    EXPECT_EQ(g_update_state, UPDATE_FAILED);
    EXPECT_EQ(g_flash_write_state.load(), FLASH_FAILED);
    partition_close(params);
}

TEST_F(FwUpdate, FailedWriteSaysFailedAndReleasesThePartition) {
    // A directory in place of the device makes the open fail even for root, which file permissions
    // would not.
    std::filesystem::create_directories(path("/dev/mtdblock1")); // cannot be opened for writing
    start();
    send_and_wait(image_for(data_bytes(1000)), 4096);
    // The sender has its answer before the write begins, so the failure can show only in the
    // states below.
    EXPECT_EQ(up.result, FW_ACCEPTED);
    ASSERT_TRUE(written());
    EXPECT_EQ(g_flash_write_state.load(), FLASH_FAILED);
    EXPECT_EQ(g_update_state, UPDATE_FAILED);
    EXPECT_EQ(partition_mode(), 0);
    EXPECT_FALSE(exists("/flash/firmware.LCK"));
    EXPECT_FALSE(shutdown_pending());
    int params = partition_open(0x82);
    EXPECT_GE(params, 0);
    partition_close(params);
}

// ---- Signature --------------------------------------------------------------------------

struct KeyPair {
    EVP_PKEY* key = nullptr;
    KeyPair() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
        EVP_PKEY_keygen_init(ctx);
        // The curve has to be chosen after the keygen init and before the keygen, which allocates
        // the key because the pointer is still null.
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_X9_62_prime256v1);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~KeyPair() { EVP_PKEY_free(key); }
    std::string sign(const std::string& bytes) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        size_t n = 0;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSignUpdate(ctx, bytes.data(), bytes.size());
        // With a null buffer, this call gives only the largest possible size. The DER form of an
        // ECDSA signature varies in length, so the second call returns the real size and the
        // string is cut to it; leftover zero bytes would otherwise count as part of the signature.
        EVP_DigestSignFinal(ctx, nullptr, &n);
        std::string sig(n, '\0');
        EVP_DigestSignFinal(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n);
        sig.resize(n);
        EVP_MD_CTX_free(ctx);
        return sig;
    }
    void install_public(const std::filesystem::path& file) const {
        FILE* f = fopen(file.c_str(), "w");
        PEM_write_PUBKEY(f, key);
        fclose(f);
    }
};

TEST_F(FwUpdate, InstalledKeyRequiresAValidSignature) {
    KeyPair signer, stranger;
    // The presence of this file is what makes a signature mandatory.
    signer.install_public(path("/etc/certs/fw_verify.pem"));
    const std::string image = image_for(data_bytes(5000));
    std::string tampered = image;
    tampered[200] ^= 1;
    // Same data, another version word: the check sum covers only the data and still matches, so
    // nothing but a signature over the header can refuse it.
    std::string retagged = image_for(data_bytes(5000), ImageSpec{.version = 0x0A050008});
    // The accepted row has to come last: its flash task holds the partition, so an upload after it
    // could not open it. The overlong row starts with a valid signature, which shows that a
    // matching beginning is not enough.
    const struct {
        const char* what;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"no signature", image, false},
        {"signed by another key", image + stranger.sign(image), false},
        {"signature of another image", retagged + signer.sign(image), false},
        {"garbage signature", image + std::string(72, 'z'), false},
        {"overlong trailer", image + signer.sign(image) + std::string(2000, 'z'), false},
        {"valid signature", image + signer.sign(image), true},
    };
    for (const auto& c : cases) {
        up = Upload{};
        if (sv[1] >= 0) close(sv[1]);
        start();
        testing::internal::CaptureStderr();
        send_and_wait(c.bytes, 1500);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(up.result, c.accepted ? FW_ACCEPTED : FW_REFUSED) << c.what;
        // Compares both ways: a refusal has to name the signature as its reason, and the accepted
        // image must not print the message.
        EXPECT_EQ(err.find("check_sys signature missing or invalid") != std::string::npos,
                  !c.accepted)
            << c.what;
    }
    ASSERT_TRUE(written());
    EXPECT_EQ(read_file("/dev/mtdblock1").substr(4), image); // the signature is not flashed
}

TEST_F(FwUpdate, WithoutKeyTheSignatureIsIgnored) {
    KeyPair signer;
    const std::string image = image_for(data_bytes(5000));
    start();
    // With no key installed, the signature is just trailing bytes behind the declared length,
    // which the image check ignores.
    send_and_wait(image + signer.sign(image), 1500);
    EXPECT_EQ(up.result, FW_ACCEPTED);
    ASSERT_TRUE(written());
}

} // namespace
