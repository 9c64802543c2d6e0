// The configuration pages by page id: which number a page shows, escaped values, the form's
// method and the HTTPS-only protection page.
#include <cstring>
#include <string>

#include "params/param_fixture.h"
#include "ui/ui.h"
#include "web/config_page.h"
#include "web/http_connection.h"
#include "web/http_server.h"
#include "web/page_table.h"

namespace {

class ConfigPages : public DeviceRoot {
  protected:
    void SetUp() override {
        DeviceRoot::SetUp();
        write_product("device_types=UC\nusb_ports_phy=1\ndefault_name=NP\n");
        write_params({{"sys_descr", "a<b>&\"c\""},
                      {"passwd", "pw"},
                      {"lp1_job_start", "one"},
                      {"lp4_job_start", "four"},
                      {"nf3_trap_mask1", "5"}});
        testing::internal::CaptureStderr();
        load_device();
        testing::internal::GetCapturedStderr();
        language_init();
        page_table_init();
        config_pages_register();
        c.reset();
        strcpy(c.language, "en");
    }
    std::string show(int page_id) {
        c.page_id = page_id;
        int n = page_dispatch(c, page_id);
        return std::string(c.output, static_cast<size_t>(n));
    }
    HttpConnection c;
};

bool has(const std::string& page, const std::string& piece) {
    return page.find(piece) != std::string::npos;
}

TEST_F(ConfigPages, PageNumbersAndTheirFields) {
    struct Case {
        int page;
        const char* present;
        const char* absent;
    } cases[] = {
        {PAGE_CONFIG_LPRINTER, "NAME=\"lp1_job_start\" VALUE=\"one\"", "lp2_job_start"},
        {PAGE_CONFIG_LPRINTER + 1, "NAME=\"lp1_job_start\" VALUE=\"one\"", "lp2_job_start"},
        {PAGE_CONFIG_LPRINTER + 4, "NAME=\"lp4_job_start\" VALUE=\"four\"", "lp1_job_start"},
        {PAGE_CONFIG_SNMP, "name=\"nf1_trap_mask_begin\"", "nf3_trap"},
        {PAGE_CONFIG_SNMP + 1, "name=\"nf1_trap_mask_begin\"", "nf3_trap"},
        {PAGE_CONFIG_SNMP + 3, "name=\"nf3_trap_mask1\" checked value=1>", "nf1_trap"},
        {PAGE_CONFIG_MAILNF, "name=\"nf1_mailing_begin\"", "nf2_mail"},
        {PAGE_CONFIG_MAILNF + 1, "name=\"nf2_mailing_begin\"", "nf1_mail"},
        {PAGE_CONFIG_GENERAL, "VALUE=\"a&lt;b&gt;&amp;&quot;c&quot;\"", "a<b>"},
        {PAGE_CONFIG_PPRINTER, "pp1_1284_4", "USB1</th>"}, // one port: no port header
        {PAGE_CONFIG_MAIL, "METHOD=POST", "METHOD=GET>\n<TABLE"},
        {PAGE_CONFIG_TCP, "METHOD=GET", "METHOD=POST"},
    };
    for (const Case& k : cases) {
        std::string page = show(k.page);
        EXPECT_TRUE(has(page, k.present)) << k.page << " " << k.present;
        EXPECT_FALSE(has(page, k.absent)) << k.page << " " << k.absent;
        EXPECT_TRUE(has(page, "ACTION=\"/cgibin/configure_en\"")) << k.page;
    }
}

TEST_F(ConfigPages, ProtectionOnlyOverHttps) {
    std::string page = show(PAGE_PROTECTION);
    EXPECT_TRUE(has(page, "403")) << page;
    EXPECT_TRUE(has(page, "HTTPS access is required"));
    EXPECT_FALSE(has(page, "passwd"));
}

} // namespace
