// A fresh temporary DEVICE_ROOT for one test: a new directory under /tmp with the asked
// sub-directories, DEVICE_ROOT pointing at it, and helpers to put and read files by their
// device path ("/etc/x"). A fixture holds one or derives from it.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <system_error>

class TempDeviceRoot {
  public:
    TempDeviceRoot() = default;
    TempDeviceRoot(const TempDeviceRoot&) = delete;
    TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;
    ~TempDeviceRoot() { remove_root(); }

    // Makes the directory with `dirs` inside and sets DEVICE_ROOT; false when it cannot.
    bool make_root(std::initializer_list<const char*> dirs = {}) {
        char tmpl[] = "/tmp/psu.XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        root_ = tmpl;
        std::error_code ec;
        for (const char* d : dirs)
            std::filesystem::create_directories(root_ / d, ec);
        setenv("DEVICE_ROOT", root_.c_str(), 1);
        return !ec;
    }
    // Unsets DEVICE_ROOT and removes the tree; nothing when none was made.
    void remove_root() {
        if (root_.empty()) return;
        unsetenv("DEVICE_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        root_.clear();
    }

    // Where a device path ("/etc/params.dat") lies in the tree.
    std::filesystem::path path(const char* logical) const { return root_ / (logical + 1); }
    bool exists(const char* logical) const { return std::filesystem::exists(path(logical)); }
    void write_file(const char* logical, const std::string& bytes) const {
        std::ofstream(path(logical), std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string read_file(const char* logical) const {
        std::ifstream in(path(logical), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  protected:
    std::filesystem::path root_;
};
