// A fresh device root per test: DEVICE_ROOT points at a new temp dir, optionally filled from
// a product template of tools/products.
#pragma once
#include "params/params.h"
#include "storage/partition.h"
#include "io/resolver.h"

#include <gtest/gtest.h>

#include "device_root.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

class DeviceRoot : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        ASSERT_TRUE(make_root({"etc", "var", "proc", "tmp"}));
        params_set_wifi_present(false);
    }
    void TearDown() override { remove_root(); }

    static std::filesystem::path products_dir() {
        return std::filesystem::path(__FILE__).parent_path() / "../../../tools/products";
    }
    void use_template(const char* name) {
        std::filesystem::copy(products_dir() / name, root_,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }
    // What the device does at start: the product data (static initialisation), then the load.
    static void load_device() {
        product_params_init();
        params_load();
    }
    void write_product(const std::string& text) { write_file("/proc/product_params", text); }
    // A parameter file image: the records, then 0xFF up to 8192 bytes.
    static std::string image(const std::vector<std::pair<std::string, std::string>>& recs) {
        std::string out;
        for (auto& [n, v] : recs)
            out += n + '\0' + v + '\0';
        out.resize(8192, '\xff');
        return out;
    }
    void write_params(const std::vector<std::pair<std::string, std::string>>& recs) {
        write_file("/etc/params.dat", image(recs));
    }
    // Starts the device from a parameter file with these records (the load's messages dropped).
    void start_with_params(const std::vector<std::pair<std::string, std::string>>& recs) {
        write_params(recs);
        testing::internal::CaptureStderr();
        load_device();
        testing::internal::GetCapturedStderr();
    }
    mode_t mode_of(const char* logical) const {
        struct stat st {};
        stat(path(logical).c_str(), &st);
        return st.st_mode & 0777;
    }
};
