// Single-opener flash partitions: the parameter file half.
#include "storage/partition.h"
#include "kernel/registry.h"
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

int g_open_count = 0;
Registry<FirmwareSink> g_firmware_sinks{"firmware sink"};
const FirmwareSink* g_firmware_sink = nullptr; // the sink of the open firmware image
int g_mode = 0;
int g_params_fd = -1;
uint8_t* g_image = nullptr;
ParamFileStatus g_status;

bool no_room(int error) {
    return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

// Writes all bytes at `offset`; false with errno set (a write that takes nothing is ENOSPC).
bool pwrite_all(int fd, const uint8_t* data, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t n = pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Fills a short file with 0xFF up to PARAM_FILE_SIZE; 0, or the errno that stopped it.
int pad_to_size(int fd, size_t size) {
    if (size >= PARAM_FILE_SIZE) return 0;
    uint8_t fill[PARAM_FILE_SIZE];
    memset(fill, 0xFF, sizeof fill);
    return pwrite_all(fd, fill, PARAM_FILE_SIZE - size, static_cast<off_t>(size)) ? 0 : errno;
}

// Opens (or creates, filled with 0xFF) the parameter file; the file holds secrets, so it is
// created with mode 0600 and an existing file is tightened to it. A short file that cannot be
// filled (a full disk) is still opened: its records are intact. -1 with errno on failure.
int open_params_file() {
    std::string path = sys_path(kParamsFile);
    g_status = ParamFileStatus{};
    int fd = open(path.c_str(), O_RDWR | O_DSYNC | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        g_status.created = true;
        fd = open(path.c_str(), O_RDWR | O_DSYNC | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        g_status.open_error = errno;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        g_status.open_error = errno;
        close(fd);
        errno = g_status.open_error;
        return -1;
    }
    if ((st.st_mode & 077) != 0) fchmod(fd, 0600);
    g_status.size = static_cast<size_t>(st.st_size);
    g_status.fill_error = pad_to_size(fd, g_status.size);
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The image is the file's first PARAM_FILE_SIZE bytes; a file that is still short is read into
// memory of its own, with the missing rest free (0xFF).
bool map_params(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    int flags = MAP_PRIVATE;
    bool whole = st.st_size >= static_cast<off_t>(PARAM_FILE_SIZE);
    if (!whole) flags |= MAP_ANONYMOUS;
    void* p = mmap(nullptr, PARAM_FILE_SIZE, PROT_READ | PROT_WRITE, flags, whole ? fd : -1, 0);
    if (p == MAP_FAILED) return false;
    g_image = static_cast<uint8_t*>(p);
    if (!whole) {
        memset(g_image, 0xFF, PARAM_FILE_SIZE);
        if (pread(fd, g_image, static_cast<size_t>(st.st_size), 0) < 0) {
            int error = errno;
            munmap(p, PARAM_FILE_SIZE);
            g_image = nullptr;
            errno = error;
            return false;
        }
    }
    return true;
}

void unmap_params() {
    if (g_image) munmap(g_image, PARAM_FILE_SIZE);
    g_image = nullptr;
}

// A failed write: save the image, recreate the file, restore the image and write again.
// When the disk is full, recreating could only lose the file: it is left as it is.
intptr_t rewrite_after_failure(int handle, const void* data, size_t length) {
    if (no_room(errno)) {
        int error = errno;
        fprintf(stderr, "partition: %s not written: %s\n", kParamsFile, strerror(error));
        errno = error;
        return -1;
    }
    uint8_t saved[PARAM_FILE_SIZE];
    memset(saved, 0xFF, sizeof saved);
    off_t pos = lseek(handle, 0, SEEK_CUR);
    if (pread(handle, saved, sizeof saved, 0) < 0) memcpy(saved, g_image, sizeof saved);
    unmap_params();
    close(handle);
    if (unlink(sys_path(kParamsFile).c_str()) != 0) {
        perror("unlink");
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

size_t param_records_end(const uint8_t* image, size_t size) {
    size_t pos = 0;
    while (pos < size) {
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

int partition_open(int flags) {
    if (g_open_count > 0) return -1;
    g_open_count = 1;
    if (flags & PARTITION_PARAMS) {
        int fd = open_params_file();
        if (fd >= 0 && !map_params(fd)) {
            g_status.open_error = errno;
            close(fd);
            fd = -1;
        }
        if (fd < 0) {
            g_open_count = 0;
            fprintf(stderr, "open %s: %s\n", kParamsFile, strerror(g_status.open_error));
            errno = g_status.open_error;
            return -1;
        }
        g_params_fd = fd;
        g_mode = flags;
        return fd;
    }
    g_firmware_sink = g_firmware_sinks.first();
    if (!g_firmware_sink) {
        partition_release();
        return -1;
    }
    g_mode = flags | PARTITION_FIRMWARE;
    g_firmware_sink->begin();
    return 0;
}

intptr_t partition_write(int handle, const void* data, size_t length, int flags) {
    if (g_mode & PARTITION_FIRMWARE) return g_firmware_sink->write(data, length);
    if (!(g_mode & PARTITION_PARAMS) || handle != g_params_fd) return -1;
    off_t at = lseek(handle, 0, SEEK_CUR);
    if (at >= 0 && pwrite_all(handle, static_cast<const uint8_t*>(data), length, at)) {
        lseek(handle, at + static_cast<off_t>(length), SEEK_SET);
        return static_cast<intptr_t>(length);
    }
    return rewrite_after_failure(handle, data, length);
}

long partition_seek(int handle, long offset, int whence) {
    if (!(g_mode & PARTITION_PARAMS) || handle != g_params_fd) return -1;
    long base = 0;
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
        if (g_firmware_sink->end(handle)) return;
    } else if (g_mode & PARTITION_PARAMS) {
        if (handle != g_params_fd) return;
        unmap_params();
        close(g_params_fd);
        g_params_fd = -1;
    }
    g_mode = 0;
    g_open_count = 0;
}

const ParamFileStatus& partition_params_status() {
    return g_status;
}

long param_file_read_only(uint8_t* image) {
    memset(image, 0xFF, PARAM_FILE_SIZE);
    int fd = open(sys_path(kParamsFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t got = 0;
    while (got < PARAM_FILE_SIZE) {
        ssize_t n = read(fd, image + got, PARAM_FILE_SIZE - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<long>(got);
}

int partition_mode() {
    return g_mode;
}

int partition_control(int handle, int op, void* out) {
    if (op == 1) return 0;
    if (op != 2 || !(g_mode & PARTITION_FIRMWARE) || !out) return -1;
    return g_firmware_sink->header(out) ? 0 : -1;
}

bool partition_firmware_sink_add(FirmwareSink* sink) {
    return g_firmware_sinks.add(sink);
}

void partition_firmware_sink_remove(FirmwareSink* sink) {
    g_firmware_sinks.remove(sink);
}

void partition_release() {
    g_mode = 0;
    g_open_count = 0;
}
