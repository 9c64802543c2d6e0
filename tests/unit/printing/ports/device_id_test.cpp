// Device-ID storing and parsing, brand classes, edition rules and the text helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports_fixture.h"

namespace {

class DeviceIdTest : public PortsTest {
  protected:
    void SetUp() override {
        PortsTest::SetUp();
        pio_construct(&port_, 0, 0, nullptr);
        // Edition flags are global and a scan changes them, so each test starts from fresh ones.
        edition_flags_init();
    }
    void TearDown() override {
        pio_destroy(&port_);
        PortsTest::TearDown();
    }
    // Builds a reply as a printer sends it: a two-byte length, high byte first, that counts
    // itself, then the text. "MFG:hp;" has 7 characters, so the header is 0, 9.
    void set_raw(const std::string& text) {
        std::vector<uint8_t> reply = {uint8_t((text.size() + 2) >> 8), uint8_t(text.size() + 2)};
        reply.insert(reply.end(), text.begin(), text.end());
        device_id_store(&port_, reply.data(), reply.size());
    }
    PeripheralIO port_;
};

struct ParseCase {
    const char* name;
    const char* raw;
    const char* model;
    const char* manufacturer;
    const char* command_set;
    int brand;
};

// Longer than both limits tested, 63 and 127 bytes.
const std::string kLong(200, 'x');

TEST_F(DeviceIdTest, ParsesFieldsAndBrand) {
    // The table keeps only c_str() pointers, so these strings need names that live as long as it
    // does.
    const std::string long_model = "MDL:" + kLong + ";";
    const std::string long_cmd = "CMD:" + kLong + ";";
    const std::string x63(63, 'x'), x127(127, 'x');
    const ParseCase cases[] = {
        {"short keys", "MFG:Hewlett-Packard;MDL:LaserJet 4;CMD:PJL,PCL;", "LaserJet 4",
         "Hewlett-Packard", "PJL,PCL", 1},
        {"long keys", "MANUFACTURER:EPSON;MODEL:LX-350;COMMAND SET:ESC/P;", "LX-350", "EPSON",
         "ESC/P", 3},
        {"maker compared without case", "MFG:Epson;", "", "Epson", "", 3},
        {"maker compared whole", "MFG:EPSON TEC;", "", "EPSON TEC", "", 0},
        {"value runs to the end", "MFG:hp;MDL:DeskJet", "DeskJet", "hp", "", 1},
        {"short key wins", "MANUFACTURER:Marvane;MFG:ORBA;", "", "ORBA", "", 8},
        {"ORBA_VK", "MFG:ORBA_VK;", "", "ORBA_VK", "", 8},
        {"Marvane", "MANUFACTURER:Marvane;", "", "Marvane", "", 2},
        {"HALVERN", "MFG:HALVERN;", "", "HALVERN", "", 5},
        {"keys are case-sensitive", "mfg:EPSON;mdl:x;", "", "", "", 0},
        {"no keys", "XYZ", "", "", "", 0},
        {"model cut at 63 bytes", long_model.c_str(), x63.c_str(), "", "", 0},
        {"command set cut at 127 bytes", long_cmd.c_str(), "", "", x127.c_str(), 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A key that is absent leaves its field alone, so without this a row would still show the
        // model or maker of the row before.
        port_.disconnect();
        set_raw(c.raw);
        scan_device_id(&port_);
        EXPECT_STREQ(port_.model, c.model);
        EXPECT_STREQ(port_.manufacturer, c.manufacturer);
        EXPECT_STREQ(port_.command_set, c.command_set);
        EXPECT_EQ(port_.brand, c.brand);
    }
}

TEST_F(DeviceIdTest, AbsentKeyKeepsItsFieldAndEmptyIdChangesNothing) {
    set_raw("MFG:hp;MDL:Old;CMD:PCL;");
    scan_device_id(&port_);
    // This ID names a maker only. The model and command set of the first stay, while the brand is
    // worked out anew and goes from 1 to 2.
    set_raw("MFG:Marvane;");
    scan_device_id(&port_);
    EXPECT_STREQ(port_.model, "Old");
    EXPECT_STREQ(port_.command_set, "PCL");
    EXPECT_EQ(port_.brand, 2);
    set_raw("");
    scan_device_id(&port_);
    EXPECT_STREQ(port_.manufacturer, "Marvane");
}

struct StoreCase {
    const char* name;
    std::vector<uint8_t> reply;
    // Kept apart from the vector's size, so a row can hold header bytes that count as not
    // received.
    size_t received;
    std::string text;
};

TEST_F(DeviceIdTest, StoresOnlyWhatWasAnnouncedAndReceived) {
    std::vector<uint8_t> huge = {0xFF, 0xFF};
    // The two header bytes stay and 698 letters follow. The header announces 65535 bytes, so
    // neither length stops the copy before the field is full at 511 characters and a NUL.
    huge.resize(700, 'a');
    // The text is the smallest of announced - 2, received - 2 and 511 bytes, and ends at a NUL
    // inside it. With 100 announced and 5 received it is 3 bytes; with 4 announced and 6 received
    // it is 2.
    const StoreCase cases[] = {
        {"whole reply", {0, 7, 'M', 'F', 'G', ':', 'X'}, 7, "MFG:X"},
        {"nothing received", {0, 7}, 0, ""},
        {"one byte of the header", {0, 7}, 1, ""},
        {"header only", {0, 7}, 2, ""},
        {"length below its own header", {0, 1, 'A', 'B'}, 4, ""},
        {"announced more than received", {0, 100, 'A', 'B', 'C'}, 5, "ABC"},
        {"received more than announced", {0, 4, 'A', 'B', 'C', 'D'}, 6, "AB"},
        {"longer than the field", huge, huge.size(), std::string(511, 'a')},
        {"embedded NUL ends the text", {0, 6, 'A', 0, 'B', 'C'}, 6, "A"},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An older text is stored first, so the rows that expect an empty one prove that it was
        // overwritten.
        set_raw("MFG:stale;");
        EXPECT_EQ(device_id_store(&port_, c.reply.data(), c.received), c.text.size());
        EXPECT_EQ(std::string(port_.raw_id), c.text);
        EXPECT_EQ(port_.raw_id_len, c.text.size());
    }
    // A null reply stores nothing, whatever length is claimed for it.
    EXPECT_EQ(device_id_store(&port_, nullptr, 10), 0u);
}

struct EditionCase {
    const char* name;
    int edition_byte; // set before the scan (-1: none)
    const char* maker;
    int brand;
    uint8_t partner, pallo, qel_foreign;
};

TEST_F(DeviceIdTest, EditionRulesFollowTheMaker) {
    const EditionCase cases[] = {
        {"partner brand", -1, "Pelvin", 5, 1, 0, 1},
        {"partner brand ignores case", -1, "field arrow", 5, 1, 0, 1},
        {"Pallo", -1, "Pallo Brixon", 5, 1, 1, 1},
        {"Halvern edition, other maker", EDITION_HALVERN, "hp", 1, 1, 0, 1},
        {"Halvern edition, own maker", EDITION_HALVERN, "HALVERN", 5, 0, 0, 1},
        {"Qel edition, own maker", EDITION_QEL, "qel laser gmbh", 0, 0, 0, 0},
        {"Qel edition, NORDAL", EDITION_QEL, "NORDAL PRINT WORKS GMBH", 0, 0, 0, 0},
        {"Qel edition, other maker", EDITION_QEL, "hp", 1, 0, 0, 1},
    };
    for (const EditionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Flags set by one row would otherwise still stand in the next.
        edition_flags_init();
        if (c.edition_byte >= 0) g_edition.byte[c.edition_byte] = 1;
        // The scan is expected to leave 0 or 1 here, so starting from 7 proves that it wrote the
        // flag in both cases.
        if (c.edition_byte == EDITION_QEL) g_edition.byte[EDITION_QEL_FOREIGN] = 7;
        port_.disconnect();
        set_raw(std::string("MFG:") + c.maker + ";");
        scan_device_id(&port_);
        EXPECT_EQ(port_.brand, c.brand);
        EXPECT_EQ(g_edition.byte[EDITION_PARTNER], c.partner);
        EXPECT_EQ(g_edition.byte[EDITION_PALLO], c.pallo);
        EXPECT_EQ(g_edition.byte[EDITION_QEL_FOREIGN], c.qel_foreign);
    }
}

int g_mib_calls = 0;
int g_bonjour_port = -1;

TEST_F(DeviceIdTest, EpsonEnablesSubtreesAndTellsThatTheNamesChanged) {
    g_mib_calls = 0;
    g_bonjour_port = -1;
    static Listener maker_mib, names;
    maker_mib.notify = [](intptr_t subtree) {
        // The event's argument is a subtree number; requests for other subtrees are not counted.
        if (subtree == 3) ++g_mib_calls;
    };
    names.notify = [](intptr_t port) { g_bonjour_port = int(port); };
    event_listen(g_port_maker_mib_wanted, &maker_mib);
    event_listen(g_port_names_changed, &names);
    // Built again with index 5, so the port number in the event cannot be mistaken for the default
    // 0 or the -1 the test starts from.
    pio_construct(&port_, 0, 5, nullptr);
    set_raw("MFG:EPSON;");
    scan_device_id(&port_);
    EXPECT_EQ(g_mib_calls, 1);
    EXPECT_EQ(g_bonjour_port, 5); // whether the responder is on is its own business
    // Cleared so that the next check can only be met by the disconnect and not by the scan before
    // it.
    g_bonjour_port = -1;
    pio_base_disconnect(&port_);
    EXPECT_EQ(g_bonjour_port, 5); // the printer gone: its names go too
    // Both listeners are static and outlive the test; left in the lists they would go on being
    // called in later tests.
    event_unlisten(&maker_mib);
    event_unlisten(&names);
}

int g_names_fired = 0;

// The responder restarts on each event: a port without a printer that is disconnected again
// and again, or a printer read again with the same ID, must not fire it.
TEST_F(DeviceIdTest, NamesChangedFiresOnlyOnAChange) {
    g_names_fired = 0;
    static Listener names;
    names.notify = [](intptr_t) { ++g_names_fired; };
    event_listen(g_port_names_changed, &names);
    // The steps build on each other: each starts from the printer the one before left on the port,
    // so their order matters.
    const struct {
        const char* step;
        const char* raw; // null: a disconnect
        int fired;
    } steps[] = {
        {"empty port disconnected", nullptr, 0},
        {"printer found", "MFG:Acme;MDL:One;CMD:PCL;", 1},
        {"same printer read again", "MFG:Acme;MDL:One;CMD:PCL;", 0},
        {"another model", "MFG:Acme;MDL:Two;CMD:PCL;", 1},
        {"printer gone", nullptr, 1},
        {"still gone", nullptr, 0},
    };
    for (const auto& step : steps) {
        // Counted per step, so the expected figure is what this step alone fired.
        g_names_fired = 0;
        if (step.raw) {
            set_raw(step.raw);
            scan_device_id(&port_);
        } else {
            pio_base_disconnect(&port_);
        }
        EXPECT_EQ(g_names_fired, step.fired) << step.step;
    }
    event_unlisten(&names);
}

TEST_F(DeviceIdTest, CommandSetTokens) {
    set_raw("CMD:PJL,PCL;");
    scan_device_id(&port_);
    // 99 is a marker: it shows whether a call wrote the length at all.
    int length = 99;
    // Tokens count from 1; index 0 yields the fixed text "Unknown" with its length.
    EXPECT_STREQ(cmd_token(&port_, 0, &length), "Unknown");
    EXPECT_EQ(length, 7);
    const char* t = cmd_token(&port_, 1, &length);
    // A token is read with its length, as it need not end in a NUL where the next one follows.
    EXPECT_EQ(std::string(t, length), "PJL");
    t = cmd_token(&port_, 2, &length);
    EXPECT_EQ(std::string(t, length), "PCL");
    EXPECT_EQ(length, 3);
    length = 99;
    EXPECT_EQ(cmd_token(&port_, 3, &length), nullptr);
    // Past the last token the result is null and the length is left untouched, so a caller must
    // check the pointer first.
    EXPECT_EQ(length, 99);
    port_.command_set[0] = '\0';
    EXPECT_EQ(cmd_token(&port_, 1, &length), nullptr);
}

TEST_F(DeviceIdTest, IdFieldSetCopiesAtMost63Bytes) {
    char field[ID_FIELD_SIZE];
    // The filler shows that the NUL is written by the call and was not there already.
    memset(field, '#', sizeof field);
    id_field_set(field, kLong.c_str());
    EXPECT_EQ(std::string(field), std::string(63, 'x'));
    // A shorter value replaces a longer one completely, because it brings its own NUL.
    id_field_set(field, "ab");
    EXPECT_STREQ(field, "ab");
}

struct FindCase {
    const char* text;
    const char* pattern;
    ptrdiff_t at;
};

TEST(PortText, FindIgnoresCaseOfLettersOnly) {
    // '@' and '`' differ only in bit 0x20, as the two cases of a letter do, yet must not match. In
    // "aaab" the try at 0 fails on its third letter and the search goes on at 1, not behind the
    // partial match. An empty pattern is found at 0, except in an empty text.
    const FindCase cases[] = {
        {"Hello World", "WORLD", 6},
        {"", "", -1},
        {"abc", "", 0},
        {"abc", "abcd", -1},
        {"ABC", "b", 1},
        {"x@y", "`", -1},
        {"a[b", "[B", 1},
        {"aaab", "AAB", 1},
        {"abc", "d", -1},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        EXPECT_EQ(str_find_nocase(c.text, c.pattern), c.at);
    }
}

} // namespace
