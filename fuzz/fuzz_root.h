// A private device root for a fuzz target: sys_path() resolves under it, so nothing the code
// under test writes ("/var/resolv.conf", "/flash/firmware.LCK") reaches the real system.
// The directory is removed when the fuzzer exits. It lies in /dev/shm when there is one: the
// job table file is written with O_DSYNC, which costs a disk flush per input elsewhere.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

inline std::string& fuzz_root_dir() {
    static std::string dir;
    return dir;
}

inline std::string fuzz_device_root(std::initializer_list<const char*> dirs) {
    struct stat st;
    bool shm = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0;
    char tmpl[] = "/dev/shm/ps-fuzz-XXXXXX";
    char fallback[] = "/tmp/ps-fuzz-XXXXXX";
    const char* root = mkdtemp(shm ? tmpl : fallback);
    if (!root) abort();
    fuzz_root_dir() = root;
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(fuzz_root_dir(), ignored);
    });
    std::error_code ignored;
    for (const char* d : dirs)
        std::filesystem::create_directories(std::string(root) + d, ignored);
    setenv("DEVICE_ROOT", root, 1);
    return root;
}
