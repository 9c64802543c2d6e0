// Task "certgenerator": the first key and self-signed certificate of a new device.
#include <cstdio>

#include "kernel/kernel.h"
#include "net/certs/certs.h"
#include "params/params.h"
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
    const uint8_t* ip = g_params.ip_addr;
    if (ip[0] | ip[1] | ip[2] | ip[3])
        snprintf(out, size, "DNS:%.40s,IP:%u.%u.%u.%u", g_product.default_name, ip[0], ip[1], ip[2],
                 ip[3]);
    else
        snprintf(out, size, "DNS:%.40s", g_product.default_name);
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
    int year = g_product.year <= 2019 ? 2022 : static_cast<int>(g_product.year);
    int month =
        (g_product.month >= 1 && g_product.month <= 12) ? static_cast<int>(g_product.month) : 1;
    set_number(form, CF_START_Y, year);
    set_number(form, CF_START_M, month);
    set_number(form, CF_START_D, 1);
    set_number(form, CF_END_Y, year + 2);
    set_number(form, CF_END_M, month);
    set_number(form, CF_END_D, 1);
    if (cert_form_validate(form, 0)) cert_generate_run();
    task_exit();
}

void certgenerator_start() {
    task_create(certgenerator_task, 4096, 0, 0, "certgenerator");
}
