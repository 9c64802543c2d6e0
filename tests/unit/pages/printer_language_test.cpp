// printer_language_of_device: the mode given, or with Auto the command set of the device ID.
#include "pages_fixture.h"

namespace {

// The object under test sits in slot 1, and each call of language() sets its command set and brand
// anew, so no case depends on the one before.
class PrinterLanguageTest : public PagesTest {
  protected:
    void SetUp() override {
        PagesTest::SetUp();
        pio_construct(&port_, 0, 1, "test");
        port_set_active(1, &port_);
    }
    void TearDown() override {
        // Slot 1 must let go of the port before the port is destroyed.
        port_tables_init();
        pio_destroy(&port_);
        PagesTest::TearDown();
    }
    int language(int sp_mode, const char* command_set, int brand) {
        id_field_set(port_.command_set, command_set);
        port_.brand = brand;
        return printer_language_of_device(1, sp_mode);
    }

    PeripheralIO port_;
};

TEST_F(PrinterLanguageTest, FixedModeIsReturnedAsItIs) {
    // With Auto this command set would give PLANG_POSTSCRIPT, so getting each mode back unchanged
    // shows that the device is not consulted.
    for (int mode : {0, 1, 6, 7, 8, 9})
        EXPECT_EQ(language(mode, "PostScript", 5), mode) << mode;
}

TEST_F(PrinterLanguageTest, AutoReadsTheCommandSet) {
    // The first match in a fixed order wins: "DMI,ZPL" gives Datamax although it names ZPL too.
    // Lower-case "dmw" and "z2" match as well.
    struct Case {
        const char* command_set;
        int brand;
        int expected;
    } cases[] = {
        {"PCL,POSTSCRIPT", 1, PLANG_POSTSCRIPT},
        {"PostScript,ZPL", 5, PLANG_POSTSCRIPT}, // PostScript is tested first
        {"DPL", 0, PLANG_DATAMAX},
        {"dmw", 0, PLANG_DATAMAX},
        {"DMI,ZPL", 0, PLANG_DATAMAX},
        {"ZPL,E2", 5, PLANG_ZPL}, // "ZPL" before "E2"
        {"z2", 0, PLANG_ZPL},
        {"escpages-03", 3, PLANG_ESCPAGE},
        {"PCL,E2", 5, PLANG_EPL2},
        {"PCL,E2", 1, PLANG_ASCII}, // "E2" only counts for the brand class 5
        {"e2", 5, PLANG_ASCII},     // and is case-sensitive
        {"PCL,PJL", 1, PLANG_ASCII},
        {"", 5, PLANG_ASCII},
    };
    for (const Case& c : cases)
        EXPECT_EQ(language(PLANG_AUTO, c.command_set, c.brand), c.expected) << c.command_set;
}

TEST_F(PrinterLanguageTest, NoPortObjectGivesAscii) {
    EXPECT_EQ(printer_language_of_device(-1, PLANG_ZPL), PLANG_ASCII);
    EXPECT_EQ(printer_language_of_device(8, PLANG_ZPL), PLANG_ASCII);
    EXPECT_EQ(printer_language_of_device(3, PLANG_ZPL), PLANG_ASCII); // only the placeholder
    // Slot 1 has a real object, so the same mode comes back unchanged. The ASCII results above are
    // therefore due to the missing port and not to the mode.
    EXPECT_EQ(printer_language_of_device(1, PLANG_ZPL), PLANG_ZPL);
}

} // namespace
