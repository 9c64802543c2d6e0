// A private device root for a fuzz target: sys_path() resolves under it, so nothing the code
// under test writes ("/var/resolv.conf", "/flash/firmware.LCK") reaches the real system.
// The directory is removed when the fuzzer exits.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <sys/stat.h>

inline std::string& fuzz_root_dir() {
    static std::string dir;
    return dir;
}

inline std::string fuzz_device_root(std::initializer_list<const char*> dirs) {
    char tmpl[] = "/tmp/ps-fuzz-XXXXXX";
    const char* root = mkdtemp(tmpl);
    if (!root) abort();
    fuzz_root_dir() = root;
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(fuzz_root_dir(), ignored);
    });
    for (const char* d : dirs)
        mkdir((std::string(root) + d).c_str(), 0700);
    setenv("DEVICE_ROOT", root, 1);
    return root;
}
