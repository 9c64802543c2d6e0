/*
 * Checks how the key=value text put down by write_product ends up in a ProductParams record, and
 * what load_device then derives from it. Some tests call read_product_params directly: it returns
 * 0 when no line was ignored, a count of ignored lines otherwise, and -1 without a file. Others go
 * through load_device and look at the globals g_product, g_params and g_edition, where the
 * hw_project number selects the edition. One formats the global record with version_path.
 */
#include "params/param_fixture.h"

#include <cstring>

using ProductParamsTest = DeviceRoot;

TEST_F(ProductParamsTest, DeviceTypesGivePortsAndUsbCount) {
    write_product("device_types=UUC\n");
    ProductParams p;
    EXPECT_EQ(read_product_params(&p), 0);
    // Three letters in device_types give three ports, and the two U letters give the USB count of
    // 2.
    EXPECT_EQ(p.printer_ports, 3u);
    EXPECT_EQ(p.usb_count, 2u);
    EXPECT_STREQ(p.device_types, "UUC");
}

TEST_F(ProductParamsTest, LaterPrinterPortsLineWins) {
    write_product("device_types=UUC\nprinter_ports=1\n");
    ProductParams p;
    read_product_params(&p);
    EXPECT_EQ(p.printer_ports, 1u);
    // The same lines in the other order: device_types sets the port count again, so its 3 replaces
    // the 1.
    write_product("printer_ports=1\ndevice_types=UUC\n");
    read_product_params(&p);
    EXPECT_EQ(p.printer_ports, 3u);
}

TEST_F(ProductParamsTest, LastLineWithoutLineFeedIsTakenWhole) {
    write_product("hw_project=297\nproduct_name=Print Box Pro");
    ProductParams p;
    read_product_params(&p);
    EXPECT_EQ(p.hw_project, 297u);
    EXPECT_STREQ(p.product_name, "Print Box Pro");
}

TEST_F(ProductParamsTest, MatchingRules) {
    write_product("hw_projectile=12\n"             // longer word beginning with the key counts
                  "x ethaddr0=00:1a:zz:ff:0B:99\n" // recognised anywhere; bad pair stays 0
                  "serial_no=12ab\n"               // digits up to the first non-digit
                  "year=\n"                        // no digits: 0
                  "month 6\n"                      // no "=": ignored
                  "hw_major=1\nhw_major=2\n");     // later wins
    ProductParams p;
    // Only "month 6" counts as ignored. "year=" and the address with the bad pair are recognised
    // lines, although part of their value is missing or unusable.
    EXPECT_EQ(read_product_params(&p), 1);
    EXPECT_EQ(p.hw_project, 12u);
    // The pairs after the bad "zz" still land at their own index, and upper-case digits are taken
    // too: "0B" gives 0x0b.
    const uint8_t mac[6] = {0x00, 0x1a, 0x00, 0xff, 0x0b, 0x99};
    EXPECT_EQ(memcmp(p.ethaddr0, mac, 6), 0);
    EXPECT_EQ(p.serial_no, 12u);
    EXPECT_EQ(p.year, 0u);
    EXPECT_EQ(p.month, 0u);
    EXPECT_EQ(p.hw_major, 2u);
}

TEST_F(ProductParamsTest, ProductNameIsCutTo127Characters) {
    write_product("product_name=" + std::string(300, 'n') + "\n");
    ProductParams p;
    read_product_params(&p);
    EXPECT_EQ(strlen(p.product_name), 127u);
}

TEST_F(ProductParamsTest, MissingFileGivesZeroRecord) {
    ProductParams p;
    // A non-zero fill, so the zeros below show that a failing read clears the record instead of
    // leaving it as the caller had it.
    memset(&p, 0x5a, sizeof p);
    EXPECT_EQ(read_product_params(&p), -1);
    EXPECT_EQ(p.hw_project, 0u);
    EXPECT_EQ(p.printer_ports, 0u);
    EXPECT_STREQ(p.product_name, "");
}

TEST_F(ProductParamsTest, GarbageFileIsIgnoredWithAMessage) {
    // Five lines, the empty one included: a blank line counts as ignored as well.
    write_product(std::string("\x01\x02garbage\n") + "\xff\xfe=\n\n=\nnot a key=5\n");
    testing::internal::CaptureStderr();
    load_device();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/proc/product_params: 5 lines ignored"), std::string::npos) << err;
    EXPECT_EQ(g_product.hw_project, 0u);
    EXPECT_EQ(g_params.tp_port, 4000);
}

TEST_F(ProductParamsTest, MissingFileLoadsDefaultsWithAMessage) {
    testing::internal::CaptureStderr();
    load_device();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/proc/product_params missing"), std::string::npos) << err;
    EXPECT_EQ(g_product.printer_ports, 0u);
    EXPECT_EQ(g_params.lp[0].tcp_port, 9100);
}

TEST_F(ProductParamsTest, VersionPath) {
    write_product("hw_project=297\nyear=2021\nmonth=6\nserial_no=1234\nhw_major=1\nhw_minor=2\n");
    read_product_params(&g_product);
    // The release is a global shared with the other tests of the process, so it is put back at the
    // end.
    uint32_t saved = g_software_params.software_release;
    g_software_params.software_release = (10u << 24) | (4u << 16) | 28u;
    char buf[128];
    int n = version_path(buf, sizeof buf);
    EXPECT_STREQ(buf, "/297/10/4/28/-/2021.6/1234/1.2/");
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    char small[8];
    memset(small, 'x', sizeof small);
    // A size of 5 holds four characters and the final zero. The result is the length stored, 4,
    // not the length of the full path, and the x at index 5 shows nothing was written past the
    // size.
    EXPECT_EQ(version_path(small, 5), 4);
    EXPECT_STREQ(small, "/297");
    EXPECT_EQ(small[5], 'x');
    g_software_params.software_release = saved;
}

struct EditionCase {
    const char* project;
    int qel, halvern, generic;
};

class EditionTest : public DeviceRoot, public testing::WithParamInterface<EditionCase> {};

TEST_P(EditionTest, ProjectSelectsEdition) {
    const EditionCase& c = GetParam();
    write_product(std::string("hw_project=") + c.project + "\nproduct_name=Qel-Box\n");
    load_device();
    EXPECT_EQ(g_edition.byte[EDITION_QEL], c.qel);
    EXPECT_EQ(g_edition.byte[EDITION_HALVERN], c.halvern);
    EXPECT_EQ(g_edition.byte[EDITION_QEL_FOREIGN], 1);
    EXPECT_EQ(edition_generic(), c.generic);
    // Only the qel edition drops the "Qel-" prefix from the product name.
    EXPECT_STREQ(g_params.product_name, c.qel ? "Box" : "Qel-Box");
    // Bytes 2, 3 and 9 are left out of this check; the others up to 14 must stay 0 whatever the
    // project.
    for (int b : {0, 1, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14})
        EXPECT_EQ(g_edition.byte[b], 0) << b;
}

INSTANTIATE_TEST_SUITE_P(Projects, EditionTest,
                         testing::Values(EditionCase{"314", 1, 0, 0}, EditionCase{"297", 0, 1, 0},
                                         EditionCase{"298", 0, 1, 0}, EditionCase{"302", 0, 1, 0},
                                         EditionCase{"311", 0, 0, 1}, EditionCase{"0", 0, 0, 1}));
