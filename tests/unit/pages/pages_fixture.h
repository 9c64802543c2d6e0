// A fixed device for the page tests: product, software, parameters and editions set in-process,
// English UI texts, a fake clock with a time base in UTC, no Wi-Fi, no value sources and no
// registered sections. Everything is put back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "kernel/kernel.h"
#include "pages/pages.h"
#include "params/params.h"
#include "printing/ports/port_names.h"
#include "ui/ui.h"
#include "kernel_clock.h"
#include "net/interface/interface.h"
#include "net/time/time_base.h"
#include "printing/ports/ports_internal.h"

class PagesTest : public ::testing::Test, protected FakeKernelClock {
  protected:
    void SetUp() override {
        saved_product_ = g_product;
        saved_params_ = g_params;
        saved_software_ = g_software_params;
        saved_edition_ = g_edition;
        saved_wifi_state_ = g_wifi_state;
        saved_ifname_ = g_netif.name;
        const char* tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) saved_tz_ = tz;
        setenv("TZ", "UTC0", 1);
        tzset();

        install_fake_clock(1000);
        time_base_set(1000000000, 1000); // 2001-09-09T01:46:40Z
        language_init();
        port_tables_init();
        wifi_texts.stats = nullptr;
        wifi_texts.link_text = nullptr;
        pages_sources_clear();
        pages_wifi_source_add(&wifi_source);
        pages_mdns_source_add(&mdns_source);
        net_wifi_parts().add(&wifi_texts);
        page_sections_clear();
        port_tables_init();
        g_wifi_state = 0;
        g_netif.name = "nosuch-if9"; // no IPv6 addresses unless a test brings its own
        edition_flags_init();

        g_product = ProductParams{};
        strcpy(g_product.product_name, "PS-1000 Test");
        g_product.hw_project = 312;
        g_product.hw_major = 1;
        g_product.hw_minor = 2;
        g_product.year = 2024;
        g_product.month = 3;
        g_product.serial_no = 42;
        g_product.printer_ports = 1;
        const uint8_t mac[6] = {0x00, 0x40, 0xaf, 0x12, 0x34, 0x56};
        memcpy(g_product.ethaddr0, mac, 6);
        strcpy(g_software_params.version, "10.4.28");
        g_software_params.software_release = (10u << 24) | (4u << 16) | 28u;

        set_ipv4(g_params.ip_addr, 192, 0, 2, 10);
        set_ipv4(g_params.ip_mask, 255, 255, 255, 0);
        set_ipv4(g_params.ip_gate, 192, 0, 2, 1);
        g_params.ip_set_by = 3; // DHCP
        g_params.ip_bootp = 0;
        g_params.ip_dhcp = 1;
        g_params.ip_zconf = 1;
        g_params.ipv6 = 0;
        g_params.bonjour = 1;
        g_params.sp_mode = 0;
        g_params.wifi_encrypt = 0;
    }
    void TearDown() override {
        time_base_clear();
        remove_fake_clock();
        port_tables_init();
        pages_sources_clear();
        net_wifi_parts().remove(&wifi_texts);
        page_sections_clear();
        language_select("en");
        g_product = saved_product_;
        g_params = saved_params_;
        g_software_params = saved_software_;
        g_edition = saved_edition_;
        g_wifi_state = saved_wifi_state_;
        g_netif.name = saved_ifname_;
        port_tables_init();
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static void set_ipv4(uint8_t* field, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        field[0] = a;
        field[1] = b;
        field[2] = c;
        field[3] = d;
    }
    // The link text the network line shows on this machine.
    static std::string network_text() {
        char text[256];
        net_linkStr(text, sizeof text, 0);
        return text;
    }
    // Runs `fn` inside a task of the given name and returns once it has ended.
    void run_in_task(const char* name, std::function<void()> fn) {
        int id = task_create_fn(&fn, name);
        ASSERT_GE(id, 0);
        run_ready();
    }
    // Runs `fn` as the mail task does: a task whose texts end their lines with CR LF.
    void run_in_mail_task(std::function<void()> fn) {
        run_in_task("EMail", [&] {
            task_set_crlf_lines(true);
            fn();
        });
    }
    // A page template: "@" stands for the line end under test, "#" for the page's end.
    static std::string expand(const std::string& page, const char* le, const char* end) {
        std::string out;
        for (char c : page) {
            if (c == '@')
                out += le;
            else if (c == '#')
                out += end;
            else
                out += c;
        }
        return out;
    }
    static std::string status_page(int printer_language) {
        std::string buffer(16384, '\0');
        int n = status_page_text(buffer.data(), buffer.size(), printer_language);
        EXPECT_EQ(size_t(n), strlen(buffer.c_str()));
        buffer.resize(size_t(n));
        return buffer;
    }

    // The Wi-Fi and mDNS values and texts the pages see; tests fill the members they need.
    WifiPageSource wifi_source{};
    MdnsPageSource mdns_source{};
    WifiPart wifi_texts;

    ProductParams saved_product_{};
    ParamRecord saved_params_{};
    SoftwareParams saved_software_{};
    EditionFlags saved_edition_{};
    // Physical port objects of these kinds in slots 0, 1, ... (device number 0), so the
    // ports have names.
    void set_port_kinds(std::initializer_list<int32_t> kinds) {
        int n = 0;
        for (int32_t kind : kinds) {
            pio_construct(&kind_ports_[n], 0, n, "kind");
            kind_ports_[n].kind = kind;
            port_set_physical(n, &kind_ports_[n]);
            ++n;
        }
    }

    int32_t saved_wifi_state_ = 0;
    const char* saved_ifname_ = nullptr;
    PeripheralIO kind_ports_[PORT_COUNT];
    bool had_tz_ = false;
    std::string saved_tz_;
};
