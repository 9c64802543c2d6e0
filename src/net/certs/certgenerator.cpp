// Task "certgenerator": the first key and self-signed certificate of a new device.
#include <cstdio>
#include <ctime>

#include "kernel/kernel.h"
#include "net/certs/certs.h"
#include "net/ipconfig/ipconfig.h"
#include "product/product.h"

namespace {
constexpr const char* DEFAULT_LOCALITY = "Berlin";
constexpr const char* DEFAULT_CONTACT = "support@drucknetz.example";

void set_number(CertForm* form, int field, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    cert_form_set(form, field, text, -1, 0, nullptr, 0);
}

void set_default_alt_name(CertForm* form) {
    char text[80];
    cert_default_alt_name(text, sizeof text);
    cert_form_set(form, CF_SAN, text, -1, 0, nullptr, 0);
}
} // namespace

// The device's name and its own address: what a client connects to.
void cert_default_alt_name(char* out, size_t size) {
    Ipv4Settings own = ip_settings();
    const uint8_t* ip = own.address;
    if (ip[0] | ip[1] | ip[2] | ip[3])
        snprintf(out, size, "DNS:%.40s,IP:%u.%u.%u.%u", g_product.default_name, ip[0], ip[1], ip[2],
                 ip[3]);
    else
        snprintf(out, size, "DNS:%.40s", g_product.default_name);
}

CertValidity cert_default_validity(int64_t now) {
    int year = g_product.year <= 2019 ? 2022 : static_cast<int>(g_product.year);
    int month =
        (g_product.month >= 1 && g_product.month <= 12) ? static_cast<int>(g_product.month) : 1;
    CertValidity v{year, month, 1, 0, 0, 0};
    // A device made long ago would otherwise start with an expired certificate; a clock that
    // was never set (before the product date) keeps the product's date.
    auto seconds = static_cast<time_t>(now);
    tm today{};
    if (gmtime_r(&seconds, &today)) {
        int y = today.tm_year + 1900, m = today.tm_mon + 1, d = today.tm_mday;
        if (y * 10000 + m * 100 + d > year * 10000 + month * 100 + 1) v = {y, m, d, 0, 0, 0};
    }
    v.end_y = v.start_y + 2;
    v.end_m = v.start_m;
    // 29 February has no match two years on: the day before.
    v.end_d = cert_date_valid(v.end_y, v.end_m, v.start_d) ? v.start_d : v.start_d - 1;
    return v;
}

void certgenerator_task(intptr_t, intptr_t) {
    CertForm* form = cert_form_create();
    if (!form) form = cert_form_current();
    cert_form_set(form, CF_C, "DE", -1, 0, nullptr, 0);
    cert_form_set(form, CF_ST, "Germany", -1, 0, nullptr, 0);
    cert_form_set(form, CF_L, DEFAULT_LOCALITY, -1, 0, nullptr, 0);
    cert_form_set(form, CF_O, "Qev Drucknetz GmbH", -1, 0, nullptr, 0);
    cert_form_set(form, CF_CN, g_product.default_name, -1, 0, nullptr, 0);
    cert_form_set(form, CF_EMAIL, DEFAULT_CONTACT, -1, 0, nullptr, 0);
    set_default_alt_name(form);
    CertValidity v = cert_default_validity(time(nullptr));
    set_number(form, CF_START_Y, v.start_y);
    set_number(form, CF_START_M, v.start_m);
    set_number(form, CF_START_D, v.start_d);
    set_number(form, CF_END_Y, v.end_y);
    set_number(form, CF_END_M, v.end_m);
    set_number(form, CF_END_D, v.end_d);
    if (cert_form_validate(form, 0)) cert_generate_run();
    task_exit();
}

void certgenerator_start() {
    task_create(certgenerator_task, 4096, 0, 0, "certgenerator");
}
