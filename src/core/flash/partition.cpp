// Single-opener flash partitions: the parameter file half.
#include "core/flash/partition.h"
#include "core/flash/firmware_receive.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kParamsFile = "/etc/params.dat";

// One opener at a time holds the partition, whichever half it uses. g_mode tells the other
// functions which half is open; the descriptor and the mapped image belong to the parameter half
// alone.
int g_open_count = 0;
int g_mode = 0;
int g_params_fd = -1;
uint8_t* g_image = nullptr;

// Brings the file to exactly PARAM_FILE_SIZE bytes; a short file is padded with 0xFF.
bool pad_to_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    // A longer file is left at its length; only the first PARAM_FILE_SIZE bytes are mapped.
    if (st.st_size >= static_cast<off_t>(PARAM_FILE_SIZE)) return true;
    size_t missing = PARAM_FILE_SIZE - static_cast<size_t>(st.st_size);
    uint8_t fill[PARAM_FILE_SIZE];
    memset(fill, 0xFF, sizeof fill);
    return pwrite(fd, fill, missing, st.st_size) == static_cast<ssize_t>(missing);
}

// Opens (or creates, filled with 0xFF) the parameter file; the file holds secrets, so it is
// created with mode 0600 and an existing file is tightened to it.
int open_params_file() {
    std::string path = sys_path(kParamsFile);
    // O_DSYNC makes each write wait until the data has reached the storage device.
    int fd = open(path.c_str(), O_RDWR | O_DSYNC | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes creation fail if the file has appeared since the first open, rather than
        // adopting it.
        fd = open(path.c_str(), O_RDWR | O_DSYNC | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) fchmod(fd, 0600);
    if (!pad_to_size(fd)) {
        close(fd);
        return -1;
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

bool map_params(int fd) {
    // The mapping is private: changes made through g_image stay in memory, and the file changes
    // only through writes on the descriptor.
    void* p = mmap(nullptr, PARAM_FILE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return false;
    g_image = static_cast<uint8_t*>(p);
    return true;
}

void unmap_params() {
    if (g_image) munmap(g_image, PARAM_FILE_SIZE);
    g_image = nullptr;
}

// A failed write: save the image, recreate the file, restore the image and write again.
intptr_t rewrite_after_failure(int handle, const void* data, size_t length) {
    uint8_t saved[PARAM_FILE_SIZE];
    memset(saved, 0xFF, sizeof saved);
    off_t pos = lseek(handle, 0, SEEK_CUR);
    // The mapped image is the fallback when the file cannot be read, so this copy must be taken
    // before the unmapping below.
    if (pread(handle, saved, sizeof saved, 0) < 0) memcpy(saved, g_image, sizeof saved);
    unmap_params();
    close(handle);
    if (unlink(sys_path(kParamsFile).c_str()) != 0) {
        perror("unlink");
        // With -1 here, later writes and seeks with the old handle are turned away by their handle
        // checks.
        g_params_fd = -1;
        return -1;
    }
    int fd = open_params_file();
    if (fd < 0) {
        perror("open");
        g_params_fd = -1;
        return -1;
    }
    // Keep the caller's handle valid for the new file.
    if (fd != handle) {
        dup2(fd, handle);
        close(fd);
    }
    g_params_fd = handle;
    if (pwrite(handle, saved, sizeof saved, 0) != static_cast<ssize_t>(sizeof saved)) return -1;
    if (!map_params(handle)) return -1;
    lseek(handle, pos, SEEK_SET);
    return write(handle, data, length);
}

} // namespace

// A record is a name and a value, each ended by a NUL. For the bytes "a", 0, "b", 0, 0xFF the
// result is 4, where the next record would start. An incomplete last record is not counted: the
// result is its start, so an append overwrites it.
size_t param_records_end(const uint8_t* image, size_t size) {
    size_t pos = 0;
    while (pos < size) {
        // At the start of a name, 0xFF is unused padding and 0x00 is an empty name; both end the
        // list.
        if (image[pos] == 0x00 || image[pos] == 0xFF) return pos;
        const void* name_end = memchr(image + pos, 0, size - pos);
        if (!name_end) return pos;
        size_t value_at = static_cast<size_t>(static_cast<const uint8_t*>(name_end) - image) + 1;
        if (value_at >= size) return pos;
        const void* value_end = memchr(image + value_at, 0, size - value_at);
        if (!value_end) return pos;
        pos = static_cast<size_t>(static_cast<const uint8_t*>(value_end) - image) + 1;
    }
    return size;
}

// The parameter half returns a real descriptor, while the firmware half returns 0, so only a
// negative result means failure.
int partition_open(int flags) {
    if (g_open_count > 0) return -1;
    g_open_count = 1;
    if (flags & PARTITION_PARAMS) {
        int fd = open_params_file();
        if (fd < 0 || !map_params(fd)) {
            if (fd >= 0) close(fd);
            // The claim is given back on failure, otherwise no later open could succeed.
            g_open_count = 0;
            perror("open");
            return -1;
        }
        g_params_fd = fd;
        g_mode = flags;
        return fd;
    }
    // The firmware bit is added even when the caller left it out, because write, close and control
    // test it to choose their half.
    g_mode = flags | PARTITION_FIRMWARE;
    fw_receive_begin();
    return 0;
}

// In firmware mode the handle is not checked and the data goes to the receiver. In parameter mode
// anything short of a full write starts the recreation of the file.
intptr_t partition_write(int handle, const void* data, size_t length, int flags) {
    if (g_mode & PARTITION_FIRMWARE) return fw_receive_write(data, length);
    if (!(g_mode & PARTITION_PARAMS) || handle != g_params_fd) return -1;
    ssize_t n = write(handle, data, length);
    if (n == static_cast<ssize_t>(length)) return n;
    return rewrite_after_failure(handle, data, length);
}

long partition_seek(int handle, long offset, int whence) {
    if (!(g_mode & PARTITION_PARAMS) || handle != g_params_fd) return -1;
    long base = 0;
    // The whence values are this function's own: 3 counts from the end of the records, which is
    // where to append, and 1 from the start of the file, unlike lseek, where 1 is SEEK_CUR on
    // Linux.
    if (whence == 3)
        base = static_cast<long>(param_records_end(g_image, PARAM_FILE_SIZE));
    else if (whence != 1)
        return -1;
    return static_cast<long>(lseek(handle, base + offset, SEEK_SET));
}

uint8_t* partition_data() {
    return (g_mode & PARTITION_PARAMS) ? g_image : nullptr;
}

void partition_close(int handle) {
    if (g_open_count == 0) return;
    if (g_mode & PARTITION_FIRMWARE) {
        // A verified image keeps the partition until the flash task has written it.
        if (fw_receive_end(handle)) return;
    } else if (g_mode & PARTITION_PARAMS) {
        // A foreign handle leaves the partition open for its real holder.
        if (handle != g_params_fd) return;
        unmap_params();
        close(g_params_fd);
        g_params_fd = -1;
    }
    g_mode = 0;
    g_open_count = 0;
}

int partition_mode() {
    return g_mode;
}

// Operation 1 succeeds in either mode; operation 2 fills `out` with the received image's header
// and needs firmware mode.
int partition_control(int handle, int op, void* out) {
    if (op == 1) return 0;
    if (op != 2 || !(g_mode & PARTITION_FIRMWARE) || !out) return -1;
    return fw_receive_header(out) ? 0 : -1;
}

// Ends the hold that partition_close left on a verified image. It neither closes the parameter
// descriptor nor unmaps the image, so the parameter half must go through partition_close.
void partition_release() {
    g_mode = 0;
    g_open_count = 0;
}
