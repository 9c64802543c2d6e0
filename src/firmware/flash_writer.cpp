// Task "Flash Gordan" and its writer thread: the verified image goes to "/dev/mtdblock1"
// behind the boot status word, which becomes BS_UPDATE once the image is in place.
#include "firmware/firmware_receive.h"
#include "firmware/firmware.h"
#include "storage/boot_status.h"
#include "runtime/system.h"
#include "kernel/kernel.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <ctime>
#include <unistd.h>

std::atomic<int32_t> g_flash_write_state{FLASH_IDLE};
std::atomic<int32_t> g_flash_progress{0};
int32_t g_update_state = UPDATE_IDLE;

namespace {

const char* const kFirmwareDevice = "/dev/mtdblock1";
constexpr size_t kChunk = 65536;

pthread_mutex_t g_flash_mutex = PTHREAD_MUTEX_INITIALIZER;

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool write_image(int fd, const uint8_t* image, size_t total) {
    uint8_t erased[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (!write_all(fd, erased, sizeof erased)) return false;
    size_t left = total;
    while (left > 0) {
        size_t n = std::min(left, kChunk);
        if (!write_all(fd, image + (total - left), n)) return false;
        left -= n;
        g_flash_progress = static_cast<int32_t>(100 - (100 * left) / total);
        sched_yield();
    }
    return true;
}

void* flash_writer_thread(void* length_word) {
    size_t length = reinterpret_cast<uintptr_t>(length_word);
    const uint8_t* image = fw_image_data();
    if (!image) {
        g_flash_write_state = FLASH_FAILED;
        return nullptr;
    }
    // The thread keeps off the board clock: its requests belong to the daemon thread.
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int fd = open(sys_path(kFirmwareDevice).c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        g_flash_write_state = FLASH_FAILED;
        return nullptr;
    }
    size_t total = length + FW_HEADER_SIZE;
    bool ok = write_image(fd, image, total);
    if (ok) {
        clock_gettime(CLOCK_MONOTONIC, &end);
        printf("TQPS_TYPE_INITRAMFS dt:%d written to:%s size:%d \n",
               static_cast<int>(end.tv_sec - start.tv_sec), kFirmwareDevice,
               static_cast<int>(total));
        uint8_t word[4];
        store_be32(word, BS_UPDATE);
        ok = pwrite(fd, word, sizeof word, 0) == static_cast<ssize_t>(sizeof word);
        if (ok)
            printf("TQPS_TYPE_INITRAMFS write BootStatus %s = BS_UPDATE (%#x)\n", kFirmwareDevice,
                   BS_UPDATE);
    }
    if (close(fd) != 0) ok = false;
    g_flash_write_state = ok ? FLASH_WRITTEN : FLASH_FAILED;
    return nullptr;
}

// Runs the writer thread and waits for it; false when it could not be started.
bool run_writer(size_t length) {
    if (pthread_mutex_trylock(&g_flash_mutex) != 0) return false;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, flash_writer_thread,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(length))) != 0) {
        pthread_mutex_unlock(&g_flash_mutex);
        return false;
    }
    while (g_flash_write_state == FLASH_WRITING)
        task_wait(0, 100);
    pthread_join(thread, nullptr); // the thread has set its last state: it is ending
    return true;
}

} // namespace

void flash_task(intptr_t length, intptr_t) {
    bool started = run_writer(static_cast<size_t>(length));
    if (!started) g_flash_write_state = FLASH_FAILED;
    lock_file_remove();
    fw_image_free();
    partition_release();
    if (started) pthread_mutex_unlock(&g_flash_mutex);
    if (g_flash_write_state == FLASH_WRITTEN) {
        g_flash_progress = 101;
        g_update_state = UPDATE_IDLE;
        task_wait(0, 200);
        system_shutdown(SHUTDOWN_FIRMWARE);
    } else {
        // A failed write is a failed update, not one still running.
        g_update_state = UPDATE_FAILED;
    }
    task_exit();
}
