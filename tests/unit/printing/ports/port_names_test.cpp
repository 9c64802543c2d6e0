// Port kind codes and names, IPv4 texts, and the printer-side configuration entry point.
#include "params/params.h"
#include "printing/ports/port_names.h"
#include "printing/ports/ports_internal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct FakePort {
    int32_t kind;
    int32_t device_number;
};
// Slots 0..7 of a board: USB dev 0, LPT, serial dev 1, Epson card, VASK, placeholder, USB dev 3.
const FakePort kPorts[8] = {{PORT_KIND_USB, 0},    {PORT_KIND_LPT, 0},        {PORT_KIND_LPT, 0},
                            {PORT_KIND_SERIAL, 1}, {PORT_KIND_EPSON_CARD, 0}, {PORT_KIND_VASK, 0},
                            {PORT_KIND_NONE, 0},   {PORT_KIND_USB, 3}};

// Physical port objects of the kinds above; slot 6 keeps the placeholder.
void install_ports(PeripheralIO (&objects)[PORT_COUNT]) {
    port_tables_init();
    for (int n = 0; n < PORT_COUNT; ++n) {
        if (kPorts[n].kind == PORT_KIND_NONE) continue;
        pio_construct(&objects[n], kPorts[n].device_number, n, "named");
        objects[n].kind = kPorts[n].kind;
        port_set_physical(n, &objects[n]);
    }
}

TEST(PortText, CodesAndNamesByKind) {
    static PeripheralIO objects[PORT_COUNT];
    install_ports(objects);
    struct Case {
        int n;
        int code;
        const char* name;
    };
    const Case cases[] = {
        {0, 7, "USB1"}, {1, 0, "LPT2"}, {2, 0, "LPT3"}, {3, 1, "COM2"}, {4, -1, "Epson Typ-B"},
        {5, 9, "VASK"}, {6, -1, ""},    {7, 7, "USB4"}, {8, -1, ""},    {-1, -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(port_type_code(c.n), c.code) << c.n;
        EXPECT_STREQ(port_name(c.n), c.name) << c.n;
    }
    const char* first = port_name(0);
    port_name(3);
    EXPECT_STREQ(first, "COM2"); // one buffer: the next call overwrites it
    port_tables_init();
    EXPECT_STREQ(port_name(0), ""); // only placeholders in the port tables
}

TEST(Ipv4Text, FourBuffersInTurn) {
    const uint8_t a[4] = {10, 0, 0, 5};
    EXPECT_STREQ(ipv4_text(a, 0), "10.0.0.5");
    EXPECT_STREQ(ipv4_text(a, 1), "010.000.000.005");
    const uint8_t b[4] = {255, 255, 255, 255};
    EXPECT_STREQ(ipv4_text(b, 0), "255.255.255.255");

    uint8_t addr[5][4];
    for (int i = 0; i < 5; ++i) {
        addr[i][0] = 192;
        addr[i][1] = 0;
        addr[i][2] = 2;
        addr[i][3] = uint8_t(i + 1);
    }
    char line[128];
    snprintf(line, sizeof line, "%s %s %s %s %s", ipv4_text(addr[0], 0), ipv4_text(addr[1], 0),
             ipv4_text(addr[2], 0), ipv4_text(addr[3], 0), ipv4_text(addr[4], 0));
    // Argument evaluation order is unspecified: whichever came fifth took the first's buffer.
    std::string s = line;
    int shown = 0;
    for (int i = 1; i <= 5; ++i)
        if (s.find("192.0.2." + std::to_string(i)) != std::string::npos) ++shown;
    EXPECT_EQ(shown, 4);
}

} // namespace
