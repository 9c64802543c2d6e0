// The ports' plug-in points: the feature registry (first feature with a slot answers, every
// stop runs in the order added, nothing registered falls back), the claim provider's
// defaults, and the port events.
#include "ports_fixture.h"

#include <string>
#include <vector>

#include "fake_port.h"

namespace {

using PortPlugins = PortsTest;

// Filled by the stop functions, which are lambdas without captures and so can reach only globals
// and statics.
std::vector<std::string> g_stops;

TEST_F(PortPlugins, WithoutFeaturesTheDefaultsHold) {
    EXPECT_EQ(port_feature_with(&PortFeature::dot4_detect), nullptr);
    StubPort* p = stub_new(0, 0, PORT_KIND_USB);
    p->brand = 3;
    // Any non-null pointer will do, as no registered feature looks behind it. The empty serial
    // number below is therefore due to the missing feature and not to a missing parser.
    p->pjl = reinterpret_cast<PJL_Parser*>(p);
    port_set_active(0, p);
    SnmpOid oid{};
    SnmpValue value{};
    EXPECT_EQ(port_mib_get(&oid, &value, 0), SNMP_NO_SUCH_NAME); // no Epson status reader
    EXPECT_STREQ(port_serial_number(0), "");                     // no PJL session feature
    ports_stop_all();                                            // no stop to run
    // Slot 0 still points to the stub, so the tables are reset before it is deleted.
    port_tables_init();
    stub_delete(p);
}

// Lookup goes by slot and not by feature: first wins the serial number because it was added
// earlier, while dot4_detect is found in second because first leaves that slot empty.
TEST_F(PortPlugins, FirstFeatureWithTheSlotAnswersAndStopsRunInOrder) {
    g_stops.clear();
    // The registry works with the addresses of these objects, so they are static and not on the
    // stack.
    static PortFeature plain, first, second;
    first.name = "first";
    first.pjl_serial = [](PJL_Parser*) { return "FIRST"; };
    first.stop = [] { g_stops.push_back("first"); };
    second.name = "second";
    second.pjl_serial = [](PJL_Parser*) { return "SECOND"; };
    second.dot4_detect = [](PeripheralIO*) { return 5; };
    second.stop = [] { g_stops.push_back("second"); };
    ASSERT_TRUE(port_feature_add(&plain)); // no slots: skipped by every lookup
    ASSERT_TRUE(port_feature_add(&first));
    ASSERT_TRUE(port_feature_add(&second));
    EXPECT_FALSE(port_feature_add(&first)) << "a feature is in the list once";

    EXPECT_EQ(port_feature_with(&PortFeature::pjl_serial), &first);
    EXPECT_EQ(port_feature_with(&PortFeature::dot4_detect), &second);
    EXPECT_EQ(port_feature_with(&PortFeature::epson_mib), nullptr);
    PeripheralIO port;
    pio_construct(&port, 0, 0, "plugins");
    port.pjl = reinterpret_cast<PJL_Parser*>(&port);
    EXPECT_STREQ(port_pjl_serial(&port), "FIRST");
    ports_stop_all();
    EXPECT_EQ(g_stops, (std::vector<std::string>{"first", "second"}));

    // With first gone, the same lookup moves on to second, and only the stop of second is left to
    // run.
    port_feature_remove(&first);
    EXPECT_STREQ(port_pjl_serial(&port), "SECOND");
    g_stops.clear();
    ports_stop_all();
    EXPECT_EQ(g_stops, (std::vector<std::string>{"second"}));
}

TEST_F(PortPlugins, ClaimProviderSlotsLeftEmptyKeepTheDefaults) {
    StubPort* p = stub_new(0, 0, PORT_KIND_USB);
    p->refuse_status = true;
    port_set_active(0, p);
    static PortClaimProvider claims;
    claims.owner = nullptr; // every slot empty, on a repeated run too
    port_claim_provider_add(&claims);
    EXPECT_EQ(port_status_word(0), 0x200);
    EXPECT_EQ(port_claim_owner(0), -1);
    // The provider is already registered, so this shows that its slots are read at each call: for
    // port 0 the owner becomes 40 + 0.
    claims.owner = [](int port) { return 40 + port; };
    EXPECT_EQ(port_claim_owner(0), 40);
    port_claim_provider_remove(&claims);
    EXPECT_EQ(port_claim_owner(0), -1);
    port_tables_init();
    stub_delete(p);
}

std::vector<intptr_t> g_setup_args;

TEST_F(PortPlugins, SetUpTellsItsListenersFirstInTheOrderAdded) {
    g_setup_args.clear();
    static Listener a, b;
    // The listeners add different offsets, so the expected 10 and 20 prove both their order and
    // that the event's argument is 0.
    a.notify = [](intptr_t arg) { g_setup_args.push_back(10 + arg); };
    b.notify = [](intptr_t arg) { g_setup_args.push_back(20 + arg); };
    ASSERT_TRUE(event_listen(g_port_setup_started, &a));
    ASSERT_TRUE(event_listen(g_port_setup_started, &b));
    g_product.printer_ports = 0;
    EXPECT_EQ(port_setup(), 1);
    EXPECT_EQ(g_setup_args, (std::vector<intptr_t>{10, 20}));
    // Removed by hand, since the listeners are static and would otherwise stay on the event after
    // the test.
    event_unlisten(&a);
    event_unlisten(&b);
    EXPECT_TRUE(event_quiet(g_port_setup_started));
}

} // namespace
