// The certificate files: slot paths, reading, removal and the safe write of a new file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <string>
#include <unistd.h>

#include "net/certs/certs.h"
#include "platform/platform.h"

namespace {
// Finds the four PEM files by slot number and reads, tests, deletes and replaces them in the
// certificate directory. New content first goes to a temporary file beside its target and is then
// renamed over it, so a reader meets the old or the new file but no half-written one. The order of
// this table is the slot numbering.
const char* const SLOT_FILES[4] = {"cert_pkey.pem", "cert_req.pem", "cert_srv.pem",
                                   "cert_root.pem"};

bool safe_name(const char* name) {
    return name[0] && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}
} // namespace

std::string cert_dir_path(const char* name) {
    return sys_path((std::string(CERT_DIR) + "/" + name).c_str());
}

// The pointer stays good until the next call for the same slot, which rebuilds the string. Slots
// outside 0 to 3 give null.
const char* cert_slot_path(int slot) {
    static std::string paths[4];
    if (slot < 0 || slot > 3) return nullptr;
    paths[slot] = cert_dir_path(SLOT_FILES[slot]);
    return paths[slot].c_str();
}

// 1 means that the file could be opened; how much was read, at most buffer->size, is in
// buffer->length. No NUL is added.
int cert_file_read(int slot, Buffer* buffer) {
    const char* path = cert_slot_path(slot);
    int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return 0;
    intptr_t got = 0;
    while (got < buffer->size) {
        ssize_t n = read(fd, buffer->data + got, static_cast<size_t>(buffer->size - got));
        if (n <= 0) break;
        got += n;
    }
    buffer->length = got;
    close(fd);
    return 1;
}

// Gives `value` when the slot's file cannot be opened and 0 when it can, so callers choose their
// own code for "missing".
int cert_file_absent(int slot, int value) {
    const char* path = cert_slot_path(slot);
    int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return value;
    close(fd);
    return 0;
}

// A null path deletes the slot's own file; otherwise the slot is ignored and the path decides.
int cert_file_delete(int slot, const char* path) {
    if (!path) {
        const char* real = cert_slot_path(slot);
        return real ? unlink(real) : -1;
    }
    // Only plain names in the certificate directory: an upload cannot reach other files.
    const char* name = path;
    std::string dir = std::string(CERT_DIR) + "/";
    if (strncmp(path, dir.c_str(), dir.size()) == 0) name = path + dir.size();
    if (!safe_name(name)) return -1;
    return unlink(cert_dir_path(name).c_str());
}

// Returns the temporary file's name, or an empty string after removing it. It lies beside the
// target because rename cannot cross file systems.
std::string cert_temp_write(const char* real_path, const void* data, size_t length) {
    std::string temp = std::string(real_path) + ".XXXXXX";
    // mkstemp creates the file 0600 with O_EXCL: it is never readable by others.
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        perror(temp.c_str());
        return {};
    }
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The data must be on the disk before the rename makes it the real file.
    bool ok = done == length && fsync(fd) == 0;
    // close stands first so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    if (ok) return temp;
    perror(real_path);
    unlink(temp.c_str());
    return {};
}

// Uses up the temporary file: it is renamed or removed. An empty name, the mark of a failed write,
// gives 0.
int cert_temp_commit(const std::string& temp, const char* real_path) {
    if (temp.empty()) return 0;
    if (rename(temp.c_str(), real_path) == 0) return 1;
    perror(real_path);
    unlink(temp.c_str());
    return 0;
}

int cert_write_file(const char* real_path, const void* data, size_t length) {
    return cert_temp_commit(cert_temp_write(real_path, data, length), real_path);
}

int cert_write_pair(int slot_a, const std::string& a, int slot_b, const std::string& b) {
    if (a.empty() || b.empty()) return 0;
    std::string path_a = cert_slot_path(slot_a), path_b = cert_slot_path(slot_b);
    std::string temp_a = cert_temp_write(path_a.c_str(), a.data(), a.size());
    std::string temp_b =
        temp_a.empty() ? std::string() : cert_temp_write(path_b.c_str(), b.data(), b.size());
    // Both new files must be complete before the first rename, so a failed write leaves both old
    // files in place.
    if (temp_b.empty()) {
        if (!temp_a.empty()) unlink(temp_a.c_str());
        return 0;
    }
    return cert_temp_commit(temp_a, path_a.c_str()) && cert_temp_commit(temp_b, path_b.c_str());
}

int cert_ca_count() {
    // Eight characters and ".0" is the name form of OpenSSL's hashed CA directory.
    std::string pattern = cert_dir_path("????????.0");
    glob_t g{};
    int count = glob(pattern.c_str(), 0, nullptr, &g) == 0 ? static_cast<int>(g.gl_pathc) : 0;
    globfree(&g);
    return count;
}
