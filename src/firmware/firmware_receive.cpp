// Receiving a firmware image: the header check as the bytes arrive, the image collected in
// memory, the check sum and optional signature at the end, the hand-over to the flash task.
#include "firmware/firmware_receive.h"
#include "firmware/firmware.h"
#include "kernel/kernel.h"
#include "params/params.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Collects an image in memory and hands it to flash_task only after checking it as a whole. The
// partition's sink holds the begin, write, end and header functions, which share g_rx. Writes fill
// the stash until the 128-byte header can be judged, then append to the allocated image. The end
// call verifies length, check sum and, with a key installed, the signature, then starts the task,
// which owns the image from then on. A refusal sticks in status until the next begin.
size_t g_fw_partition_size = 16u * 1024 * 1024;

namespace {

const char* const kLockFile = "/flash/firmware.LCK";
constexpr size_t kBootWordSize = 4;

struct Receive {
    int status = 0; // 0 acceptable, 255 refused
    // Kept when the image is freed, so fw_receive_header can still copy it out.
    uint8_t stash[FW_HEADER_SIZE] = {};
    size_t stash_count = 0;
    bool header_ok = false;
    uint8_t* image = nullptr; // header, data and up to FW_SIGNATURE_MAX trailing bytes
    size_t capacity = 0;
    size_t filled = 0;
    size_t length = 0;        // data bytes named by the header
    bool overflow = false;    // more trailing bytes than a signature can have
    bool handed_over = false; // the flash task owns the image
    bool lock_named = false;
};

Receive g_rx;

bool key_installed() {
    struct stat st;
    return stat(sys_path(FW_VERIFY_KEY).c_str(), &st) == 0;
}

int refuse() {
    g_rx.status = 255;
    return -1;
}

// "check_sys": magic, type, compatibility and a length the slot can hold.
bool header_acceptable(const uint8_t* h) {
    uint32_t project = g_product.hw_project;
    uint32_t hw = device_hw_version();
    if (!image_magic_ok(h)) {
        fputs("incompatible\n", stderr);
        return false;
    }
    if (load_be32(h + 4) != FW_TYPE_RTFS) {
        fprintf(stderr, "incompatible type:%d\n", static_cast<int>(load_be32(h + 4)));
        return false;
    }
    if (!fw_header_compatible(h, project, hw)) {
        fprintf(stderr, "incompatible software prj:%d hw:%#x\n", project, hw);
        return false;
    }
    // Checked in size_t before anything is allocated: the slot holds the boot word too.
    size_t length = load_be32(h + 12);
    // 16 MiB leaves 16777216 - 4 - 128 = 16777084 data bytes. The comparison stops the unsigned
    // subtraction from wrapping to a huge room when the slot is set very small.
    size_t room = g_fw_partition_size > kBootWordSize + FW_HEADER_SIZE
                      ? g_fw_partition_size - kBootWordSize - FW_HEADER_SIZE
                      : 0;
    if (length > room) {
        fprintf(stderr, "check_sys image length %zu exceeds %zu\n", length, room);
        return false;
    }
    uint32_t version = load_be32(h + 32);
    fprintf(stderr, "%s ok Prj:%d HwV:%#x Version:%d.%d.%d\n", "check_sys", project, hw,
            version >> 24, (version >> 16) & 0xFF, version & 0xFFFF);
    return true;
}

void create_lock_file() {
    int fd = open(sys_path(kLockFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    // Set even when the file already existed, so lock_file_remove deletes it in that case too.
    g_rx.lock_named = true;
}

bool start_image() {
    g_rx.length = load_be32(g_rx.stash + 12);
    // header_acceptable has already bounded the length; 1000 data bytes allocate 128 + 1000 + 1024
    // = 2152.
    g_rx.capacity = FW_HEADER_SIZE + g_rx.length + FW_SIGNATURE_MAX;
    g_rx.image = static_cast<uint8_t*>(malloc(g_rx.capacity));
    if (!g_rx.image) return false;
    memcpy(g_rx.image, g_rx.stash, FW_HEADER_SIZE);
    g_rx.filled = FW_HEADER_SIZE;
    return true;
}

void append(const uint8_t* p, size_t n) {
    size_t room = g_rx.capacity - g_rx.filled;
    if (n > room) {
        // The surplus is dropped and only remembered, for signature_ok to refuse the image.
        g_rx.overflow = true;
        n = room;
    }
    memcpy(g_rx.image + g_rx.filled, p, n);
    g_rx.filled += n;
}

// The bytes behind header and data are the detached signature over both.
bool signature_ok(size_t image_end) {
    size_t sig_length = g_rx.filled - image_end;
    if (sig_length == 0 || g_rx.overflow ||
        !fw_signature_verify(FW_VERIFY_KEY, g_rx.image, image_end, g_rx.image + image_end,
                             sig_length)) {
        fputs("check_sys signature missing or invalid\n", stderr);
        return false;
    }
    return true;
}

bool image_verifies() {
    if (g_rx.status != 0 || !g_rx.header_ok || !g_rx.image) return false;
    size_t image_end = FW_HEADER_SIZE + g_rx.length;
    if (g_rx.filled < image_end) {
        fprintf(stderr, "check_sys incomplete image %zu of %zu bytes\n", g_rx.filled, image_end);
        return false;
    }
    uint32_t expected = load_be32(g_rx.image + 8);
    // Covers the data only and starts from 0; the signature covers the header as well.
    uint32_t crc = crc32_update(0, g_rx.image + FW_HEADER_SIZE, g_rx.length);
    if (crc != expected || load_be32(g_rx.image + 4) != FW_TYPE_RTFS) {
        fprintf(stderr, "check_sys crc %#x expected %#x\n", crc, expected);
        return false;
    }
    return !key_installed() || signature_ok(image_end);
}

} // namespace

int fw_image_status() {
    return g_rx.status;
}

// Frees the previous image unconditionally, so it must not run while flash_task still reads that
// one.
void fw_receive_begin() {
    fw_image_free();
    g_rx.status = 0;
    g_rx.stash_count = 0;
    g_rx.header_ok = false;
    g_rx.overflow = false;
}

intptr_t fw_receive_write(const void* data, size_t length) {
    if (g_rx.status != 0 || g_rx.handed_over) return -1;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t n = length;
    if (!g_rx.header_ok) {
        // A header may arrive in pieces: 100 bytes are stashed, then of the next 200, 28 complete
        // the header and 172 go to append. Exactly 128 in all goes on to the check with nothing
        // left over.
        if (g_rx.stash_count + n < FW_HEADER_SIZE) {
            memcpy(g_rx.stash + g_rx.stash_count, p, n);
            g_rx.stash_count += n;
            return static_cast<intptr_t>(length);
        }
        size_t take = FW_HEADER_SIZE - g_rx.stash_count;
        memcpy(g_rx.stash + g_rx.stash_count, p, take);
        g_rx.stash_count = FW_HEADER_SIZE;
        p += take;
        n -= take;
        if (!header_acceptable(g_rx.stash)) return refuse();
        // Comes after the header check, so data with an unacceptable header creates no lock file.
        create_lock_file();
        if (!start_image()) return refuse();
        g_rx.header_ok = true;
    }
    append(p, n);
    return static_cast<intptr_t>(length);
}

bool fw_receive_end(int handle) {
    if (g_rx.handed_over) return true;
    if (image_verifies()) {
        // Set before the task exists, so it cannot overwrite a state the task has set itself.
        g_flash_write_state = FLASH_WRITING;
        if (task_create(flash_task, 2048, static_cast<intptr_t>(g_rx.length), handle,
                        "Flash Gordan") >= 0) {
            g_rx.handed_over = true;
            return true;
        }
        g_flash_write_state = FLASH_FAILED;
    }
    g_rx.status = 255;
    fw_image_free();
    lock_file_remove(); // nothing will be written: no reason to keep others off the flash
    return false;
}

void fw_receive_abort() {
    // Only marks the image: the next fw_receive_end or fw_receive_begin frees the memory. After
    // the hand-over the flash task owns it and nothing changes.
    if (!g_rx.handed_over) g_rx.status = 255;
}

bool fw_receive_header(void* out) {
    if (!g_rx.header_ok) return false;
    memcpy(out, g_rx.stash, FW_HEADER_SIZE);
    return true;
}

const uint8_t* fw_image_data() {
    return g_rx.image;
}

// Keeps status, stash and header_ok. free accepts the null left by an earlier call, so repeating
// it does no harm.
void fw_image_free() {
    free(g_rx.image);
    g_rx.image = nullptr;
    g_rx.capacity = 0;
    g_rx.filled = 0;
    g_rx.handed_over = false;
}

void lock_file_remove() {
    if (!g_rx.lock_named) return;
    if (unlink(sys_path(kLockFile).c_str()) != 0) perror("unlink");
    g_rx.lock_named = false;
}

void fw_receive_install() {
    // Static, so that repeated calls test the linked mark of the same object.
    static FirmwareSink sink{
        {}, fw_receive_begin, fw_receive_write, fw_receive_end, fw_receive_header};
    if (!sink.linked) partition_firmware_sink_add(&sink); // added once, however often called
}
