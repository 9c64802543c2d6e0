// Fixture for flash and firmware tests: a fresh DEVICE_ROOT, a product of project 311 with
// hardware version 0x12, a clean kernel and dispatcher, a clock running ten times fast, and
// images built the way tools/fwimage.py builds them.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/firmware_receive.h"
#include "firmware/firmware.h"
#include "storage/boot_status.h"
#include "kernel/kernel.h"
#include "io/net.h"
#include "net_reset.h"
#include "params/params.h"
#include "runtime/shutdown.h"
#include "runtime/system.h"
#include "device_root.h"
#include "kernel_clock.h"
#include "loop_pass.h"

namespace flash_test {

constexpr uint32_t kProject = 311;
constexpr uint32_t kHw = 0x12; // hw_major 1, hw_minor 2

inline Ticks fast_clock() {
    using namespace std::chrono;
    static const auto start = steady_clock::now();
    return 1000 + duration_cast<milliseconds>(steady_clock::now() - start).count();
}

inline void put_be32(std::string& s, size_t at, uint32_t v) {
    s[at] = char(v >> 24);
    s[at + 1] = char(v >> 16);
    s[at + 2] = char(v >> 8);
    s[at + 3] = char(v);
}
inline void put_le32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = char(v >> (8 * i));
}

inline std::string data_bytes(size_t n) {
    std::string d(n, '\0');
    for (size_t i = 0; i < n; ++i)
        d[i] = char((i * 7 + (i >> 8)) & 0xFF);
    return d;
}

// The device's check sum: reflected table, started at 0, no inversion (computed bitwise here).
inline uint32_t plain_crc(const std::string& d) {
    uint32_t c = 0;
    for (unsigned char b : d) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c;
}
// The usual CRC-32 (inverted before and after).
inline uint32_t zlib_crc(const std::string& d) {
    uint32_t c = 0xFFFFFFFF;
    for (unsigned char b : d) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

struct ImageSpec {
    std::string magic = "TQPR";
    std::string type = "RTFS";
    std::vector<std::pair<uint32_t, uint32_t>> compat = {{kProject, kHw}};
    uint32_t version = 0x0A050007; // 10.5.7
    int64_t length = -1;           // claimed length; -1: the real one
    int64_t crc = -1;              // -1: the device's check sum
};

inline std::string header_for(const std::string& data, const ImageSpec& spec = {}) {
    std::string h(FW_HEADER_SIZE, '\0');
    h.replace(0, 4, spec.magic);
    h.replace(4, 4, spec.type);
    put_be32(h, 8, spec.crc >= 0 ? uint32_t(spec.crc) : plain_crc(data));
    put_be32(h, 12, spec.length >= 0 ? uint32_t(spec.length) : uint32_t(data.size()));
    put_be32(h, 32, spec.version);
    for (size_t i = 0; i < spec.compat.size(); ++i)
        put_le32(h, 68 + 4 * i, (spec.compat[i].second << 24) | spec.compat[i].first);
    return h;
}

inline std::string image_for(const std::string& data, const ImageSpec& spec = {}) {
    return header_for(data, spec) + data;
}

class FlashTest : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        ASSERT_TRUE(make_root({"etc/certs", "var", "tmp", "flash", "dev", "proc"}));
        g_product.hw_project = kProject;
        g_product.hw_major = 1;
        g_product.hw_minor = 2;
        clock_set_source(fast_clock);
        fw_receive_install();
        task_kernel_reset();
        net_reset();
        partition_release();
        fw_image_free();
        g_update_state = UPDATE_IDLE;
        g_flash_write_state = FLASH_IDLE;
        g_flash_progress = 0;
        shutdown_state_reset();
        exits.clear();
        shutdown_exit = [](int status) { exits.push_back(status); };
    }
    void TearDown() override {
        pump_until([] { return task_ready_count() == 0; }, 200);
        task_kernel_reset();
        net_reset();
        clock_set_source(nullptr);
        shutdown_exit = exit;
        shutdown_state_reset();
        remove_root();
    }

    static void pass() { loop_pass(); }
    static bool pump_until(const std::function<bool()>& done, int limit_ms = 10000) {
        return run_passes_until(pass, done, limit_ms);
    }

    // Exit statuses of the shutdown task (the process end is recorded, not taken).
    static inline std::vector<int> exits;
};

} // namespace flash_test
