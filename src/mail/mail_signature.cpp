// The default signature of the device's mails.
#include <cstdio>

#include "base/ipv4_text.h"
#include "mail/mail.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"
#include "product/product.h"

// Picks the signature text: a configured one is returned as it is, otherwise name, serial number
// and IP address are formatted into the context's own buffer, which the next such call on the same
// context overwrites.
const char* mail_device_signature(MailContext* ctx) {
    const char* own = g_params.nf_smtp_sign;
    if (own && own[0]) return own;
    char address[IPV4_TEXT_SIZE];
    ipv4_format(ip_settings().address, address, 1);
    snprintf(ctx->signature, sizeof ctx->signature,
             "Name  : %s\r\nSerial: %03d%04d%02d%05ld\r\nIpAddr: %s\r\n", g_product.default_name,
             static_cast<int>(g_product.hw_project), static_cast<int>(g_product.year),
             static_cast<int>(g_product.month), static_cast<long>(g_product.serial_no), address);
    return ctx->signature;
}
