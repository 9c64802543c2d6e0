// Boot status words: the first accepted connection confirms the running firmware.
#include "storage/boot_status.h"
#include "base/byte_order.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Advances the big-endian status words at offset 0 of two boot devices, at most once until the
// flag below is cleared. boot_status_commit updates the first device, then hands the word it now
// holds to the backup step, which decides by it. A failure on the first device ends the commit
// before the second is opened.
bool g_committed = false;

// Opens a boot device read-write and reads its status word; -1 on failure.
int open_and_read(const char* device, uint32_t* word) {
    int fd = open(sys_path(device).c_str(), O_RDWR | O_DSYNC | O_CLOEXEC);
    if (fd < 0) return -1;
    uint8_t bytes[4];
    // A short read counts as a failure too; the descriptor is closed here, so callers close it
    // only after success.
    if (pread(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        close(fd);
        return -1;
    }
    *word = load_be32(bytes);
    return fd;
}

bool write_word(int fd, uint32_t word) {
    uint8_t bytes[4];
    store_be32(bytes, word);
    return pwrite(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
}

int commit_boot_device(uint32_t* word0) {
    const char* dev0 = "/dev/mtdblock0";
    int fd = open_and_read(dev0, word0);
    if (fd < 0) return -1;
    int result = 0;
    if (*word0 == BS_FAIL) {
        if (write_word(fd, BS_OK)) {
            *word0 = BS_OK;
            printf("%s BS_FAIL->BS_OK\n", dev0);
        } else {
            result = -1;
        }
    } else if (*word0 == BS_ERASED || *word0 == BS_UPDATE) {
        // Only reported: the result stays 0, so the backup device is still processed.
        printf("ERROR: BOOT STATUS OF %s==%x not as EXPECTED\n", dev0, *word0);
    }
    close(fd);
    return result;
}

int commit_backup_device(uint32_t word0) {
    const char* dev1 = "/dev/mtdblock1";
    uint32_t word1 = 0;
    int fd = open_and_read(dev1, &word1);
    if (fd < 0) return -1;
    int result = 0;
    // When the first device already holds BS_BACKUP, this one keeps BS_OK, so the two are not both
    // marked as backup.
    if (word1 == BS_OK && word0 != BS_BACKUP) {
        if (write_word(fd, BS_BACKUP))
            printf("%s BS_OK->BS_BACKUP\n", dev1);
        else
            result = -1;
    }
    close(fd);
    return result;
}

} // namespace

int boot_status_commit() {
    if (g_committed) return 0;
    // Set before any device is touched, so a failed commit is not retried: later calls return 0
    // until boot_status_reset.
    g_committed = true;
    puts("SYSTEM_BOOT_OK");
    uint32_t word0 = 0;
    if (commit_boot_device(&word0) < 0) return -1;
    return commit_backup_device(word0);
}

void boot_status_reset() {
    g_committed = false;
}
