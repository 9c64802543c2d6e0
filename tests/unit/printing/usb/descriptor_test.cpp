// Configuration parsing, slot placement and the class filter, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printing/usb/usb_device.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the 9-byte configuration descriptor with the total length low byte first. Callers pass 0
// for it and let sized() fill in the real value. The configuration value is fixed at 1.
Bytes config_header(int total, int interfaces) {
    return {9, 2, uint8_t(total & 0xFF), uint8_t(total >> 8), uint8_t(interfaces), 1, 0, 0xC0, 1};
}
// Builds a 9-byte interface descriptor. The endpoint count is what the descriptor announces and
// need not match the endpoints a test puts after it.
Bytes interface(int number, int alt, int endpoints, int cls, int sub, int proto) {
    return {9,
            4,
            uint8_t(number),
            uint8_t(alt),
            uint8_t(endpoints),
            uint8_t(cls),
            uint8_t(sub),
            uint8_t(proto),
            0};
}
// Builds a 7-byte endpoint descriptor. The packet size is stored low byte first as 0, 2, which is
// 512. The top bit of the address marks the direction to the host, so 0x82 is an input.
Bytes endpoint(int address, int attributes) {
    return {7, 5, uint8_t(address), uint8_t(attributes), 0, 2, 0};
}
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Sets the total length field to the real size.
Bytes sized(Bytes b) {
    // Needs at least 4 bytes, since the length field is at offsets 2 and 3. The 32 bytes of
    // kPrinter give 0x20 and 0x00.
    b[2] = uint8_t(b.size() & 0xFF);
    b[3] = uint8_t(b.size() >> 8);
    return b;
}

// One byte sequence and what parsing must make of it. When the result is -1 the counts are not
// looked at, so the failing cases hold zeros there.
struct ParseCase {
    const char* name;
    Bytes bytes;
    int result;
    int interfaces;   // parsed interfaces
    int alts0;        // alternate settings of interface 0
    int endpoints0;   // endpoints of interface 0, alternate 0
    int config_extra; // extra bytes kept with the configuration
    int alt_extra;    // extra bytes of interface 0, alternate 0
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Parses) {
    const ParseCase& c = GetParam();
    UsbConfig cfg{};
    EXPECT_EQ(parseConfiguration(&cfg, c.bytes.data(), int(c.bytes.size())), c.result);
    if (c.result == 0) {
        EXPECT_EQ(cfg.interface_count, c.interfaces);
        // With no interface expected, the array must not be indexed.
        if (c.interfaces > 0) {
            EXPECT_EQ(cfg.interfaces[0].count, c.alts0);
            EXPECT_EQ(cfg.interfaces[0].altsettings[0].num_endpoints, c.endpoints0);
            EXPECT_EQ(cfg.interfaces[0].altsettings[0].extra_length, c.alt_extra);
        }
        EXPECT_EQ(cfg.extra_length, c.config_extra);
    }
    // Runs after failed parses too, so whatever was allocated before the error is released. The
    // configuration was zeroed at the start, which leaves nothing undefined to free.
    usb_free_config(&cfg);
}

// A printer interface (class 7, subclass 1, protocol 2) with one bulk endpoint out and one in: 9 +
// 9 + 7 + 7 = 32 bytes.
const Bytes kPrinter = sized(
    join({config_header(0, 1), interface(0, 0, 2, 7, 1, 2), endpoint(0x01, 2), endpoint(0x82, 2)}));

// Unknown descriptors go to whatever precedes them: 4 bytes before the first interface count for
// the configuration, 5 bytes after it for the alternate setting. If 3 endpoints are announced and
// the next interface comes after 1, the count becomes 1. A descriptor length below 2 cannot cover
// its own header and fails, as does one that reaches past the end. The names use underscores
// because gtest does not accept blanks in them.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTest,
    ::testing::Values(
        ParseCase{"printer", kPrinter, 0, 1, 1, 2, 0, 0},
        ParseCase{"two_alternates",
                  sized(join({config_header(0, 1), interface(0, 0, 1, 7, 1, 1), endpoint(0x01, 2),
                              interface(0, 1, 2, 7, 1, 2), endpoint(0x01, 2), endpoint(0x82, 2)})),
                  0, 1, 2, 1, 0, 0},
        ParseCase{
            "class_descriptors_kept_as_extra",
            sized(join({config_header(0, 1), Bytes{4, 0x24, 1, 2}, interface(0, 0, 1, 7, 1, 2),
                        Bytes{5, 0x21, 1, 2, 3}, endpoint(0x01, 2)})),
            0, 1, 1, 1, 4, 5},
        ParseCase{"two_interfaces",
                  sized(join({config_header(0, 2), interface(0, 0, 1, 7, 1, 2), endpoint(0x01, 2),
                              interface(1, 0, 1, 8, 6, 80), endpoint(0x83, 2)})),
                  0, 2, 1, 1, 0, 0},
        ParseCase{"fewer_endpoints_than_announced",
                  sized(join({config_header(0, 2), interface(0, 0, 3, 7, 1, 2), endpoint(0x01, 2),
                              interface(1, 0, 0, 8, 6, 80)})),
                  0, 2, 1, 1, 0, 0},
        ParseCase{"too_many_interfaces", sized(join({config_header(0, 33)})), -1, 0, 0, 0, 0, 0},
        ParseCase{"too_many_endpoints",
                  sized(join({config_header(0, 1), interface(0, 0, 33, 7, 1, 2)})), -1, 0, 0, 0, 0,
                  0},
        ParseCase{"descriptor_length_below_2",
                  sized(join({config_header(0, 1), Bytes{1, 0x24}, interface(0, 0, 0, 7, 1, 2)})),
                  -1, 0, 0, 0, 0, 0},
        ParseCase{"descriptor_beyond_the_end",
                  sized(join({config_header(0, 1), interface(0, 0, 1, 7, 1, 2), Bytes{7, 5, 1}})),
                  -1, 0, 0, 0, 0, 0},
        ParseCase{"interface_missing", sized(join({config_header(0, 1)})), -1, 0, 0, 0, 0, 0},
        ParseCase{"short_header", Bytes{9, 2, 9, 0}, -1, 0, 0, 0, 0, 0},
        ParseCase{"not_a_configuration", join({interface(0, 0, 0, 7, 1, 2)}), -1, 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The buffer has 41 bytes but the header still says 32, so the interface added at the end lies
// outside the configuration.
TEST(Parse, EndpointFieldsAndTotalLengthBound) {
    Bytes b = join({kPrinter, interface(1, 0, 0, 3, 0, 0)}); // bytes beyond total length
    UsbConfig cfg{};
    ASSERT_EQ(parseConfiguration(&cfg, b.data(), int(b.size())), 0);
    EXPECT_EQ(cfg.value, 1);
    EXPECT_EQ(cfg.total_length, kPrinter.size());
    const UsbAltSetting& alt = cfg.interfaces[0].altsettings[0];
    EXPECT_EQ(alt.iclass, 7);
    EXPECT_EQ(alt.protocol, 2);
    EXPECT_EQ(alt.endpoints[1].address, 0x82);
    EXPECT_EQ(alt.endpoints[1].attributes, 2);
    // Bytes 0 and 2 read low byte first: 2 * 256 = 512.
    EXPECT_EQ(alt.endpoints[1].max_packet, 512);
    usb_free_config(&cfg);
}

// A device's position on a bus and the slot it belongs to, where -1 means none.
struct SlotCase {
    const char* name;
    const HubTopology* map;
    int bus_index;
    std::vector<int> ports; // hub ports from the root down
    int slot;
};

class SlotTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotTest, Places) {
    const SlotCase& c = GetParam();
    // The bus index counts from 0, so the "bus2" cases use 1. Without a map the row is null, and
    // the lookup must answer -1 for it.
    const HubPortSlots* row = c.map ? c.map->bus[c.bus_index] : nullptr;
    EXPECT_EQ(usb_slot_for_ports(row, c.ports.data(), int(c.ports.size())), c.slot);
}

// The path starts with the root port, followed by the port on each hub below. On the first map's
// second bus, {1, 2} gives slot 3 and {1, 3} slot 4, while {1, 4} is beyond the hub's ports and
// gives -1. A hub on a root port without hub slots does not change the result: {0, 3} on bus 1
// stays in slot 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SlotTest,
    ::testing::Values(SlotCase{"first_bus1_root0", &g_hub_map_first, 0, {0}, 0},
                      SlotCase{"first_bus1_root1", &g_hub_map_first, 0, {1}, 1},
                      SlotCase{"first_bus1_root2_none", &g_hub_map_first, 0, {2}, -1},
                      SlotCase{
                          "first_bus1_hub_on_root0_stays_base", &g_hub_map_first, 0, {0, 3}, 0},
                      SlotCase{"first_bus2_hub_port2", &g_hub_map_first, 1, {1, 2}, 3},
                      SlotCase{"first_bus2_hub_port3", &g_hub_map_first, 1, {1, 3}, 4},
                      SlotCase{"first_bus2_hub_port_beyond_count", &g_hub_map_first, 1, {1, 4}, -1},
                      SlotCase{"first_bus2_two_level_hub", &g_hub_map_first, 1, {1, 1, 3}, 2},
                      SlotCase{"second_bus2_hub_port3", &g_hub_map_second, 1, {0, 3}, 3},
                      SlotCase{"second_bus2_root_direct", &g_hub_map_second, 1, {0}, 0},
                      SlotCase{"second_bus3_two_level_hub", &g_hub_map_second, 2, {0, 2, 1}, 2},
                      SlotCase{"second_bus2_root1_none", &g_hub_map_second, 1, {1, 0}, -1},
                      SlotCase{"root_port_beyond_map", &g_hub_map_first, 0, {5}, -1},
                      SlotCase{"no_map_no_slot", nullptr, 0, {0}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A rule holds a class, a subclass and a mode, where 1 excludes what matches and 2 admits nothing
// else. The result is 0 for undecided, 1 for excluded and 2 for a match with an include rule.
struct FilterCase {
    const char* name;
    UsbClassRule rule;
    int iclass;
    int subclass;
    int result;
};

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, Decides) {
    const FilterCase& c = GetParam();
    EXPECT_EQ(classFilterMatch(&c.rule, c.iclass, c.subclass), c.result);
}

// Hubs, class 9, are excluded even without a rule. A rule with class 0 decides nothing, whatever
// its mode. Under {7, 1, 2} both class and subclass must match: 7/1 gives 2, but 7/2 and 8/6 give
// 1.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterTest,
    ::testing::Values(FilterCase{"hub_always_excluded", {0, 0, 0}, 9, 0, 1},
                      FilterCase{"no_rule", {0, 0, 0}, 7, 1, 0},
                      FilterCase{"rule_class_0_decides_nothing", {0, 0, 2}, 7, 1, 0},
                      FilterCase{"include_only_match", {7, 1, 2}, 7, 1, 2},
                      FilterCase{"include_only_other_class", {7, 1, 2}, 8, 6, 1},
                      FilterCase{"include_only_other_subclass", {7, 1, 2}, 7, 2, 1},
                      FilterCase{"exclude_match", {7, 1, 1}, 7, 1, 1},
                      FilterCase{"exclude_other_class", {7, 1, 1}, 8, 6, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Counts, ReferenceOfAVanishedDeviceCannotBeTakenAgain) {
    UsbDevice d{};
    d.ref_count = 1;
    // The operation returns the count after the change: 1 becomes 2, then two releases bring it to
    // 0.
    EXPECT_EQ(deviceRefOp(1, &d), 2);
    EXPECT_EQ(deviceRefOp(-1, &d), 1);
    EXPECT_EQ(deviceRefOp(-1, &d), 0);
    // From 0 the count can no longer rise, so a device that is going away is not revived by a late
    // user. A further release does not take it below 0 either.
    EXPECT_EQ(deviceRefOp(1, &d), 0);
    EXPECT_EQ(d.ref_count, 0);
    EXPECT_EQ(deviceRefOp(-1, &d), 0);
}

// 1 claims, -1 releases and 0 asks without changing anything. The second claim returns 0, meaning
// refused, and the query after it shows that the first claim still stands. Releasing twice is
// harmless and returns 0 both times.
TEST(Counts, ClaimIsExclusive) {
    UsbDevice d{};
    EXPECT_EQ(deviceClaimOp(1, &d), 1);
    EXPECT_EQ(deviceClaimOp(1, &d), 0);
    EXPECT_EQ(deviceClaimOp(0, &d), 1);
    EXPECT_EQ(deviceClaimOp(-1, &d), 0);
    EXPECT_EQ(deviceClaimOp(-1, &d), 0);
}

// The second argument is the highest protocol allowed and the result is the best one found within
// it. With 3 that is alternate setting 1 of interface 0. With 2 that setting is ruled out, and
// interface 1 with protocol 2 beats the protocol 1 of interface 0.
TEST(Interfaces, HighestPrinterProtocolWins) {
    Bytes b = sized(join({config_header(0, 2), interface(0, 0, 0, 7, 1, 1),
                          interface(0, 1, 0, 7, 1, 3), interface(1, 0, 0, 7, 1, 2)}));
    UsbConfig cfg{};
    ASSERT_EQ(parseConfiguration(&cfg, b.data(), int(b.size())), 0);
    UsbDevice d{};
    // The device borrows the configuration, which therefore must not be freed before the last
    // lookup.
    d.configs = &cfg;
    d.config_count = 1;
    EXPECT_EQ(findPrinterInterface(&d, 3), 3);
    EXPECT_EQ(findPrinterInterface(&d, 2), 2);
    // The pointer stays set, but a count of 0 means there is nothing to search, so the answer is
    // -1.
    d.config_count = 0;
    EXPECT_EQ(findPrinterInterface(&d, 3), -1);
    usb_free_config(&cfg);
}

} // namespace
