// Fixture for the USB manager and port tests: devsim with simulated USB printers under a
// device root of its own, a clean kernel, dispatcher, port tables and USB device lists.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/kernel/kernel.h"
#include "core/net/net.h"
#include "core/params/params.h"
#include "printing/ports/ports.h"
#include "printing/usb/usb_device.h"

class UsbSimTest : public ::testing::Test {
  protected:
    virtual int printers() const { return 1; }

    // The simulator: $PS_DEVSIM, else the one built with this tree (none in unit-only builds).
    static const char* devsim_path() {
        if (const char* env = getenv("PS_DEVSIM")) return env;
#ifdef PS_DEVSIM_PATH
        return PS_DEVSIM_PATH;
#else
        return nullptr;
#endif
    }

    void SetUp() override {
        const char* devsim = devsim_path();
        if (!devsim) GTEST_SKIP() << "devsim is not built here (set PS_DEVSIM)";
        char tmpl[] = "/tmp/pub.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("DEVICE_ROOT", root_.c_str(), 1);
        unsetenv("USB_DEVFS_PATH");
        std::string count = std::to_string(printers());
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(devsim, "devsim", "--root", root_.c_str(), "--no-button", "--usb-printers",
                  count.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        for (int i = 0; i < 500 && !std::filesystem::exists(root_ + "/sim/ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(root_ + "/sim/ready"));
        saved_product_ = g_product;
        saved_params_ = g_params;
        task_kernel_reset();
        net_reset();
        port_driver_clear();
        port_tables_init();
        usb_reset();
        usb_set_hub_map(&g_hub_map_first);
        snprintf(g_product.device_types, sizeof g_product.device_types, "U");
        g_product.printer_ports = 1;
    }

    void TearDown() override {
        if (root_.empty()) return; // skipped
        usb_reset();
        usb_set_hub_map(nullptr);
        task_kernel_reset();
        net_reset();
        port_tables_init();
        port_driver_clear();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        g_product = saved_product_;
        g_params = saved_params_;
        unsetenv("DEVICE_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // One control command to devsim and its JSON reply line.
    std::string command(const std::string& line) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = root_ + "/sim/control";
        strcpy(addr.sun_path, path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::string msg = line + "\n";
        send(fd, msg.data(), msg.size(), 0);
        std::string reply;
        char buf[4096];
        ssize_t n;
        while (reply.find('\n') == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0)
            reply.append(buf, size_t(n));
        close(fd);
        return reply;
    }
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
        std::ifstream in(root_ + "/sim/" + file + ".log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::string capture(int port) {
        std::string file = printer_name(port);
        for (char& c : file)
            if (c == '/') c = '_';
        std::ifstream in(root_ + "/sim/" + file + ".out", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void pass() {
        timers_run(clock_ticks());
        net_poll(0);
        ports_service_all();
        task_schedule();
    }
    static bool pump_until(const std::function<bool()>& done, int limit_ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pass();
        }
        return true;
    }
    static int spawn(std::function<void()>* fn, const char* name = "job") {
        return task_create(run_fn, 2048, reinterpret_cast<intptr_t>(fn), 0, name);
    }
    static void run_fn(intptr_t fn, intptr_t) {
        (*reinterpret_cast<std::function<void()>*>(fn))();
    }

    std::string root_;
    pid_t pid_ = -1;
    ProductParams saved_product_{};
    ParamRecord saved_params_{};
};
