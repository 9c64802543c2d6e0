// Fixture for printer-port tests: a device root of its own, a clean kernel, dispatcher and
// port tables, every hook point empty, and the product and parameters put back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "kernel/kernel.h"
#include "io/net.h"
#include "net_reset.h"
#include "params/params.h"
#include "printing/ports/ports_internal.h"
#include "device_root.h"
#include "kernel_clock.h"
#include "loop_pass.h"

// No claim provider, no features.
inline void ports_hooks_clear() {
    port_claim_providers_clear();
    port_features_clear();
}

class PortsTest : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        ASSERT_TRUE(make_root({"dev"}));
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
        remove_root();
    }

    // One main-loop pass: due timers, a dispatcher pass, the port service, one task turn.
    static void pass() { loop_pass(ports_service_all, 0); }
    static bool pump_until(const std::function<bool()>& done, int limit_ms = 5000) {
        return run_passes_until(pass, done, limit_ms);
    }
    // Runs fn as a task of its own.
    static int spawn(std::function<void()>* fn, const char* name = "test") {
        return task_create_fn(fn, name);
    }

    void set_product(const char* letters) {
        snprintf(g_product.device_types, sizeof g_product.device_types, "%s", letters);
        g_product.printer_ports = static_cast<uint32_t>(strlen(letters));
    }

    ProductParams saved_product_{};
    EditionFlags saved_edition_{};
    ParamRecord saved_params_{};
};
