// The SMTP server that the network offers (DHCP) is kept only while none is set.
#include "mail/mail.h"
#include "params/param_fixture.h"

namespace {

using SmtpServerOffered = DeviceRoot;

uint32_t address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t value;
    memcpy(&value, bytes, 4);
    return value;
}

TEST_F(SmtpServerOffered, KeptOnlyWhileNoServerIsSet) {
    use_template("usb1");
    load_device();
    params_set("nf_smtp_srv", "");
    mail_server_offered(0); // nothing offered
    EXPECT_STREQ(g_params.nf_smtp_srv, "");
    mail_server_offered(address(192, 0, 2, 25));
    EXPECT_STREQ(g_params.nf_smtp_srv, "192.0.2.25");
    mail_server_offered(address(192, 0, 2, 26)); // a set server is never replaced
    EXPECT_STREQ(g_params.nf_smtp_srv, "192.0.2.25");
    params_set("nf_smtp_srv", "mail.example");
    mail_server_offered(address(192, 0, 2, 26));
    EXPECT_STREQ(g_params.nf_smtp_srv, "mail.example");
}

} // namespace
