// The PJL start-up the port daemon chooses for each kind of printer, with the real IEEE 1284.4
// detection: the full set of requests only for a plain port (no session layered, and not a
// ZELO printer on a parallel port).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "printing/ports/dot4/dot4_session.h"
#include "printing/ports/portd_fixture.h"

namespace {

struct StartUpCase {
    const char* printer;
    int32_t kind;
    const char* id;
    uint8_t dot4; // the port's IEEE 1284.4 setting
    uint8_t ecp;
    bool session; // an IEEE 1284.4 session is layered on the port
    int full;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its printer
// name and not as a dump of the struct's bytes.
void PrintTo(const StartUpCase& c, std::ostream* os) {
    *os << c.printer;
}

class PortdStartUpTest : public PortdTest, public ::testing::WithParamInterface<StartUpCase> {};

TEST_P(PortdStartUpTest, FullOnlyForAPlainPort) {
    const StartUpCase& c = GetParam();
    port_->kind = c.kind;
    port_->id_on_connect = c.id;
    g_params.pp[0].p1284_4 = c.dot4;
    g_params.pp[0].ecp = c.ecp;
    g_params.pp[0].pjl = 1;
    // Static storage keeps the feature valid after the test body returns, since its address is
    // handed to port_feature_add.
    static PortFeature dot4;
    dot4.dot4_detect = dot4_detect;
    dot4.dot4_session = make_session;
    port_feature_add(&dot4);
    pjl_stub_install();
    // The device id, the port settings, the detection hooks and the PJL stub are all in place
    // before the daemon starts, because its choice depends on them.
    start();
    PeripheralIO* active = port_active(0);
    ASSERT_NE(active, port_placeholder());
    // A layered session shows as an active port of kind PORT_KIND_DOT4; without one, the active
    // port has some other kind.
    EXPECT_EQ(active->kind == PORT_KIND_DOT4, c.session);
    EXPECT_EQ(active->pjl, g_pjl_object);
    EXPECT_EQ(g_pjl_full, c.full);
}

// The same id gives a session on USB with dot4 1, but none on a parallel port, where full stays 0
// even with dot4 0.
constexpr const char* kZelo = "MFG:HALVERN;MDL:ZL 4;CMD:ZELO,PJL;";
constexpr const char* kHpLink = "MFG:hp;MDL:Jet;CMD:PCL,PJL;1284.4DL:4d,4e,1;";

// The last two values are not simply opposites: both ZeloParallel rows expect no session and still
// full 0.
const StartUpCase kStartUpCases[] = {
    {"PlainUsb", PORT_KIND_USB, "MFG:Acme;MDL:P1;CMD:PCL,PJL;", 1, 1, false, 1},
    {"HpSessionUsb", PORT_KIND_USB, kHpLink, 1, 1, true, 0},
    {"HpWithoutLinkUsb", PORT_KIND_USB, "MFG:hp;MDL:Jet;CMD:PCL,PJL;", 1, 1, false, 1},
    {"EpsonD4Usb", PORT_KIND_USB, "MFG:EPSON;MDL:E;CMD:ESCPL2,PJL,D4;", 1, 1, true, 0},
    {"EpsonWithoutD4Usb", PORT_KIND_USB, "MFG:EPSON;MDL:E;CMD:ESCPL2,PJL;", 1, 1, false, 1},
    {"ZeloSessionUsb", PORT_KIND_USB, kZelo, 1, 1, true, 0},
    {"ZeloUsbWithoutDot4", PORT_KIND_USB, kZelo, 0, 1, false, 1},
    {"HpUsbWithoutDot4", PORT_KIND_USB, kHpLink, 0, 1, false, 1},
    {"HalvernWithoutZeloUsb", PORT_KIND_USB, "MFG:HALVERN;MDL:ZL;CMD:ZPL,PJL;", 1, 1, false, 1},
    {"ZeloParallel", PORT_KIND_LPT, kZelo, 1, 1, false, 0},
    {"ZeloParallelWithoutDot4", PORT_KIND_LPT, kZelo, 0, 1, false, 0},
    {"HpSessionParallel", PORT_KIND_LPT, kHpLink, 1, 1, true, 0},
    {"HpParallelEcpOff", PORT_KIND_LPT, kHpLink, 1, 0, false, 1},
    {"PlainParallel", PORT_KIND_LPT, "MFG:Acme;MDL:P1;CMD:PCL,PJL;", 1, 1, false, 1},
};

INSTANTIATE_TEST_SUITE_P(Printers, PortdStartUpTest, ::testing::ValuesIn(kStartUpCases),
                         [](const ::testing::TestParamInfo<StartUpCase>& info) {
                             // GoogleTest needs these names unique and made of letters, digits and
                             // underscores, so a new row's printer must follow that.
                             return std::string(info.param.printer);
                         });

} // namespace
