// Fixture for printer-port tests: a device root of its own, a clean kernel, dispatcher and
// port tables, every hook point empty, and the product and parameters put back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "core/kernel/kernel.h"
#include "core/net/net.h"
#include "core/params/params.h"
#include "printing/ports/ports.h"

inline void ports_hooks_clear() {
    ports_net_init_hook = nullptr;
    ports_usb_portd_entry = nullptr;
    ports_usb_shutdown_hook = nullptr;
    ports_bonjour_names_hook = nullptr;
    ports_mib_enable_hook = nullptr;
    port_claim_status_hook = nullptr;
    port_claim_owner_hook = nullptr;
    port_claim_mode_hook = nullptr;
    port_binary_encode_hook = nullptr;
    port_protocol_setup_hook = nullptr;
    port_protocol_return_hook = nullptr;
    port_reqpool_release_hook = nullptr;
    port_dot4_detect_hook = nullptr;
    port_dot4_session_hook = nullptr;
    port_pjl_session_hook = nullptr;
    port_pjl_serial_hook = nullptr;
}

class PortsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ppt.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::filesystem::create_directories(root_ / "dev");
        setenv("DEVICE_ROOT", root_.c_str(), 1);
        saved_product_ = g_product;
        saved_edition_ = g_edition;
        saved_params_ = g_params;
        task_kernel_reset();
        net_reset();
        ports_hooks_clear();
        port_driver_clear();
        port_tables_init();
        port_placeholder()->disconnect();
    }
    void TearDown() override {
        task_kernel_reset();
        net_reset();
        port_tables_init();
        port_driver_clear();
        ports_hooks_clear();
        g_product = saved_product_;
        g_edition = saved_edition_;
        g_params = saved_params_;
        unsetenv("DEVICE_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // One main-loop pass: due timers, a dispatcher pass, the port service, one task turn.
    static void pass() {
        timers_run(clock_ticks());
        net_poll(0);
        ports_service_all();
        task_schedule();
    }
    static bool pump_until(const std::function<bool()>& done, int limit_ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pass();
        }
        return true;
    }
    // Runs fn as a task of its own.
    static int spawn(std::function<void()>* fn, const char* name = "test") {
        return task_create(run_fn, 2048, reinterpret_cast<intptr_t>(fn), 0, name);
    }
    static void run_fn(intptr_t fn, intptr_t) { (*reinterpret_cast<std::function<void()>*>(fn))(); }

    void set_product(const char* letters) {
        snprintf(g_product.device_types, sizeof g_product.device_types, "%s", letters);
        g_product.printer_ports = static_cast<uint32_t>(strlen(letters));
    }
    std::filesystem::path path(const char* logical) const { return root_ / (logical + 1); }

    std::filesystem::path root_;
    ProductParams saved_product_{};
    EditionFlags saved_edition_{};
    ParamRecord saved_params_{};
};
