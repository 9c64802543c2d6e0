// Fixture for the USB manager and port tests: devsim with simulated USB printers under a
// device root of its own, a clean kernel, dispatcher, port tables and USB device lists.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "io/net.h"
#include "net_reset.h"
#include "params/params.h"
#include "printing/ports/ports_internal.h"
#include "printing/usb/usb_device.h"
#include "device_root.h"
#include "devsim_process.h"
#include "kernel_clock.h"
#include "loop_pass.h"

class UsbSimTest : public ::testing::Test, protected TempDeviceRoot {
  protected:
    virtual int printers() const { return 1; }
    // devsim's options: the printers on the root hub of bus 1 unless a test wants more.
    virtual std::vector<std::string> sim_args() const {
        return {"--no-button", "--usb-printers", std::to_string(printers())};
    }

    void SetUp() override {
        const char* devsim = devsim_program();
        if (!devsim) GTEST_SKIP() << "devsim is not built here (set PS_DEVSIM)";
        ASSERT_TRUE(make_root());
        unsetenv("USB_DEVFS_PATH");
        ASSERT_TRUE(sim_.start(devsim, root_.string(), sim_args()));
        saved_product_ = g_product;
        saved_params_ = g_params;
        task_kernel_reset();
        net_reset();
        port_driver_clear();
        port_tables_init();
        usb_reset();
        g_product.hw_project = 311; // a board with the first hub map
        snprintf(g_product.device_types, sizeof g_product.device_types, "U");
        g_product.printer_ports = 1;
    }

    void TearDown() override {
        if (root_.empty()) return; // skipped
        usb_reset();
        task_kernel_reset();
        net_reset();
        port_tables_init();
        port_driver_clear();
        sim_.stop();
        g_product = saved_product_;
        g_params = saved_params_;
        remove_root();
    }

    // One control command to devsim and its JSON reply line.
    std::string command(const std::string& line) { return sim_.command(line); }
    static std::string printer_name(int port) {
        char buf[32];
        snprintf(buf, sizeof buf, "bus/usb/001/%03d", 2 + port);
        return buf;
    }
    std::string printer(int port, const std::string& words) {
        return command(printer_name(port) + " " + words);
    }
    std::vector<std::string> log_lines(const std::string& device) {
        std::string file = device;
        for (char& c : file)
            if (c == '/') c = '_';
        std::ifstream in(root_ / "sim" / (file + ".log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::string capture(int port) {
        std::string file = printer_name(port);
        for (char& c : file)
            if (c == '/') c = '_';
        return read_file(("/sim/" + file + ".out").c_str());
    }

    static void pass() { loop_pass(ports_service_all, 0); }
    static bool pump_until(const std::function<bool()>& done, int limit_ms = 10000) {
        return run_passes_until(pass, done, limit_ms);
    }
    static int spawn(std::function<void()>* fn, const char* name = "job") {
        return task_create_fn(fn, name);
    }

    DevsimProcess sim_;
    ProductParams saved_product_{};
    ParamRecord saved_params_{};
};
