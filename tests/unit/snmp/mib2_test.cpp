// MIB-II groups from kernel files: scalars by header name and type, ifTable rows, the tables
// of ARP, routes and sockets in index order, walks across columns and into the next scalar.
#include <cstring>
#include <string>

#include "../kernel_clock.h"
#include "snmp/mib2.h"
#include "snmp_fixture.h"

namespace {

const char* kDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n"
    "    lo:  1000      10    0    0    0     0          0         0     1000      10    0    0 "
    "   0     0       0          0\n"
    "  eth0: 4294967396 20 3 4 0 0 0 0 500 30 11 12 0 0 0 0\n"
    " wlan0:     0       0    0    0    0     0          0         0        0       0    0    0 "
    "   0     0       0          0\n";

// A kernel with more Icmp and Tcp columns than MIB-II knows: values go by header name.
const char* kSnmp =
    "Ip: Forwarding DefaultTTL InReceives InHdrErrors InAddrErrors ForwDatagrams "
    "InUnknownProtos InDiscards InDelivers OutRequests OutDiscards OutNoRoutes ReasmTimeout "
    "ReasmReqds ReasmOKs ReasmFails FragOKs FragFails FragCreates\n"
    "Ip: 2 64 100 1 2 3 4 5 6 7 8 9 30 10 11 12 13 14 15\n"
    "Icmp: InMsgs InErrors InCsumErrors InDestUnreachs InTimeExcds InParmProbs InSrcQuenchs "
    "InRedirects InEchos InEchoReps InTimestamps InTimestampReps InAddrMasks InAddrMaskReps "
    "OutMsgs OutErrors OutDestUnreachs OutTimeExcds OutParmProbs OutSrcQuenchs OutRedirects "
    "OutEchos OutEchoReps OutTimestamps OutTimestampReps OutAddrMasks OutAddrMaskReps\n"
    "Icmp: 40 1 99 7 0 0 0 0 3 0 0 0 0 0 41 0 8 0 0 0 0 0 3 0 0 0 26\n"
    "IcmpMsg: InType3 OutType3\n"
    "IcmpMsg: 7 8\n"
    "Tcp: RtoAlgorithm RtoMin RtoMax MaxConn ActiveOpens PassiveOpens AttemptFails "
    "EstabResets CurrEstab InSegs OutSegs RetransSegs InErrs OutRsts InCsumErrors\n"
    "Tcp: 1 200 120000 -1 5 6 0 0 2 100 90 1 4 3 0\n"
    "Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors\n"
    "Udp: 50 2 1 49 0 0\n";

const char* kArp =
    "IP address       HW type     Flags       HW address            Mask     Device\n"
    "10.0.0.9         0x1         0x2         02:00:00:00:00:09     *        eth0\n"
    "10.0.0.2         0x1         0x6         02:00:00:00:00:02     *        eth0\n"
    "10.0.0.5         0x1         0x0         00:00:00:00:00:00     *        eth0\n";

const char* kRoute =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "eth0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";

// 10.0.0.1:515 listening, two connections to port 9100, one of them closing.
const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n"
    "   0: 0100000A:238C 0900000A:C001 01 00000000:00000000 00:00000000 00000000 0 0 1\n"
    "   1: 0100000A:0203 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 2\n"
    "   2: 0100000A:238C 0200000A:C000 08 00000000:00000000 00:00000000 00000000 0 0 3\n";

const char* kUdp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode ref pointer drops\n"
    "   0: 00000000:00A1 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 1\n"
    "   1: 00000000:0044 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 2\n";

std::string shown(const SnmpValue& v) {
    switch (v.type) {
    case SNMP_T_OCTETS:
        return "s:" + std::string(reinterpret_cast<const char*>(v.bytes), v.length);
    case SNMP_T_IPADDR:
        return "a:" + std::to_string(v.bytes[0]) + "." + std::to_string(v.bytes[1]) + "." +
               std::to_string(v.bytes[2]) + "." + std::to_string(v.bytes[3]);
    case SNMP_T_COUNTER:
        return "c:" + std::to_string(v.integer);
    case SNMP_T_GAUGE:
        return "g:" + std::to_string(v.integer);
    case SNMP_T_TIMETICKS:
        return "t:" + std::to_string(v.integer);
    default:
        return "i:" + std::to_string(static_cast<int32_t>(v.integer));
    }
}

// A processor-time clock that moves on by g_read_cost at every reading: a read of a file,
// priced by a reading before and after it, costs g_read_cost, whatever the machine does.
int64_t g_read_cost = 0;
int64_t g_cpu_now = 0;
int64_t priced_clock() {
    return g_cpu_now += g_read_cost;
}

class Mib2Test : public SnmpTest {
  protected:
    void SetUp() override {
        SnmpTest::SetUp();
        std::filesystem::create_directories(root_ / "net");
        write_file("/net/dev", kDev);
        write_file("/net/snmp", kSnmp);
        write_file("/net/arp", kArp);
        write_file("/net/route", kRoute);
        write_file("/net/tcp", kTcp);
        write_file("/net/udp", kUdp);
        write_file("/net/tcp6", "  sl  local_address remote_address st\n"); // no IPv6 socket
        write_file("/net/udp6", "  sl  local_address remote_address st\n");
        mib2_set_proc_dir((root_ / "net").c_str());
        g_read_cost = 0; // reads cost nothing unless a test prices them
        mib2_set_cpu_clock(priced_clock);
    }
    void TearDown() override {
        mib2_set_cpu_clock(nullptr);
        mib2_set_proc_dir(nullptr);
        SnmpTest::TearDown();
    }

    std::string get(const char* oid_text, int* status = nullptr) {
        SnmpOid oid = oid_of(oid_text);
        SnmpValue value;
        int s = mib_get(&oid, &value, 0);
        if (status) *status = s;
        return s ? "error " + std::to_string(s) : shown(value);
    }

    // The OID and value get-next answers.
    std::string next(const char* oid_text) {
        SnmpOid oid = oid_of(oid_text);
        SnmpValue value;
        int s = mib_getnext(&oid, &value, 0);
        return s ? "error " + std::to_string(s) : dotted(oid) + " = " + shown(value);
    }
};

TEST_F(Mib2Test, GetAnswersEachGroupFromTheKernelFiles) {
    const struct {
        const char* oid;
        const char* want;
    } cases[] = {
        {"1.3.6.1.2.1.2.1.0", "i:3"},         // ifNumber
        {"1.3.6.1.2.1.2.2.1.2.3", "s:wlan0"}, // ifDescr of the third line
        {"1.3.6.1.2.1.2.2.1.1.2", "i:2"},     // ifIndex
        {"1.3.6.1.2.1.2.2.1.3.1", "i:24"},    // loopback type
        {"1.3.6.1.2.1.2.2.1.10.2", "c:100"},  // in octets, low 32 bits
        {"1.3.6.1.2.1.2.2.1.11.2", "c:20"},
        {"1.3.6.1.2.1.2.2.1.13.2", "c:4"}, // discards
        {"1.3.6.1.2.1.2.2.1.14.2", "c:3"}, // errors
        {"1.3.6.1.2.1.2.2.1.16.2", "c:500"},
        {"1.3.6.1.2.1.2.2.1.17.2", "c:30"},
        {"1.3.6.1.2.1.2.2.1.19.2", "c:12"},
        {"1.3.6.1.2.1.2.2.1.20.2", "c:11"},
        {"1.3.6.1.2.1.2.2.1.12.2", "c:0"},
        {"1.3.6.1.2.1.2.2.1.1.4", "error 2"},   // no fourth interface
        {"1.3.6.1.2.1.2.2.1.1.2.1", "error 2"}, // two index sub-identifiers
        {"1.3.6.1.2.1.5.3.0", "c:7"},           // icmpInDestUnreachs by name
        {"1.3.6.1.2.1.5.14.0", "c:41"},         // icmpOutMsgs
        {"1.3.6.1.2.1.5.26.0", "c:26"},
        {"1.3.6.1.2.1.5.27.0", "error 2"},
        {"1.3.6.1.2.1.6.4.0", "i:-1"},  // tcpMaxConn
        {"1.3.6.1.2.1.6.9.0", "g:2"},   // tcpCurrEstab
        {"1.3.6.1.2.1.6.14.0", "c:4"},  // tcpInErrs
        {"1.3.6.1.2.1.6.15.0", "c:3"},  // tcpOutRsts
        {"1.3.6.1.2.1.7.2.0", "c:2"},   // udpNoPorts
        {"1.3.6.1.2.1.4.2.0", "i:64"},  // ipDefaultTTL
        {"1.3.6.1.2.1.4.13.0", "i:30"}, // ipReasmTimeout
        {"1.3.6.1.2.1.4.19.0", "c:15"},
        {"1.3.6.1.2.1.4.23.0", "c:0"}, // ipRoutingDiscards
        {"1.3.6.1.2.1.4.21.1.1.10.0.0.0", "a:10.0.0.0"},
        {"1.3.6.1.2.1.4.21.1.2.10.0.0.0", "i:2"}, // route device's interface index
        {"1.3.6.1.2.1.4.21.1.7.0.0.0.0", "a:10.0.0.1"},
        {"1.3.6.1.2.1.4.21.1.8.0.0.0.0", "i:4"},  // indirect
        {"1.3.6.1.2.1.4.21.1.8.10.0.0.0", "i:3"}, // direct
        {"1.3.6.1.2.1.4.21.1.11.10.0.0.0", "a:255.255.255.0"},
        {"1.3.6.1.2.1.4.21.1.4.10.0.0.0", "error 2"}, // column not served
        {"1.3.6.1.2.1.4.22.1.4.2.10.0.0.2", "i:4"},   // permanent: static
        {"1.3.6.1.2.1.4.22.1.4.2.10.0.0.9", "i:3"},   // dynamic
        {"1.3.6.1.2.1.4.22.1.4.2.10.0.0.5", "i:2"},   // incomplete: invalid
        {"1.3.6.1.2.1.3.1.1.3.2.1.10.0.0.9", "a:10.0.0.9"},
        {"1.3.6.1.2.1.6.13.1.1.10.0.0.1.515.0.0.0.0.0", "i:2"},           // listen
        {"1.3.6.1.2.1.6.13.1.1.10.0.0.1.9100.10.0.0.9.49153", "i:5"},     // established
        {"1.3.6.1.2.1.6.13.1.1.10.0.0.1.9100.10.0.0.7.49153", "error 2"}, // gone
        {"1.3.6.1.2.1.7.5.1.2.0.0.0.0.161", "i:161"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get(c.oid), c.want) << c.oid;
}

TEST_F(Mib2Test, GetNextWalksTablesColumnByColumnInIndexOrder) {
    const struct {
        const char* from;
        const char* want;
    } cases[] = {
        {"1.3.6.1.2.1.2", "1.3.6.1.2.1.2.1.0 = i:3"},
        {"1.3.6.1.2.1.2.1.0", "1.3.6.1.2.1.2.2.1.1.1 = i:1"},
        {"1.3.6.1.2.1.2.2.1.1.3", "1.3.6.1.2.1.2.2.1.2.1 = s:lo"},
        {"1.3.6.1.2.1.2.2.1.20.3", "1.3.6.1.2.1.3.1.1.1.2.1.10.0.0.2 = i:2"},
        {"1.3.6.1.2.1.4.20.1.4.255.255.255.255", "1.3.6.1.2.1.4.21.1.1.0.0.0.0 = a:0.0.0.0"},
        {"1.3.6.1.2.1.4.21.1.3.10.0.0.0", "1.3.6.1.2.1.4.21.1.7.0.0.0.0 = a:10.0.0.1"},
        {"1.3.6.1.2.1.4.22.1.4.2.10.0.0.9", "1.3.6.1.2.1.4.23.0 = c:0"},
        {"1.3.6.1.2.1.6.12.0", "1.3.6.1.2.1.6.13.1.1.10.0.0.1.515.0.0.0.0.0 = i:2"},
        {"1.3.6.1.2.1.6.13.1.1.10.0.0.1.515.0.0.0.0.0",
         "1.3.6.1.2.1.6.13.1.1.10.0.0.1.9100.10.0.0.2.49152 = i:8"},
        {"1.3.6.1.2.1.6.13.1.1.10.0.0.1.9100.10.0.0.9.49153",
         "1.3.6.1.2.1.6.13.1.2.10.0.0.1.515.0.0.0.0.0 = a:10.0.0.1"},
        {"1.3.6.1.2.1.6.13.1.5.10.0.0.1.9100.10.0.0.9.49153", "1.3.6.1.2.1.6.14.0 = c:4"},
        {"1.3.6.1.2.1.6.15.0", "1.3.6.1.2.1.7.1.0 = c:50"},
        {"1.3.6.1.2.1.7.4.0", "1.3.6.1.2.1.7.5.1.1.0.0.0.0.68 = a:0.0.0.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next(c.from), c.want) << c.from;
}

TEST_F(Mib2Test, AFullWalkOfTheGroupsStaysInOrder) {
    SnmpOid oid = oid_of("1.3.6.1.2.1.2");
    SnmpOid end = oid_of("1.3.6.1.2.1.10");
    int steps = 0;
    for (;; ++steps) {
        SnmpOid before = oid;
        SnmpValue value;
        ASSERT_EQ(mib_getnext(&oid, &value, 0), SNMP_NO_ERROR);
        ASSERT_LT(mib_oid_compare(before.content, before.length, oid.content, oid.length), 0)
            << dotted(before) << " -> " << dotted(oid);
        if (mib_oid_compare(oid.content, oid.length, end.content, end.length) >= 0) break;
    }
    EXPECT_GT(steps, 100);
}

TEST_F(Mib2Test, SetsAreRefusedAndAMissingFileAnswersNoSuchName) {
    SnmpOid oid = oid_of("1.3.6.1.2.1.2.2.1.7.1");
    SnmpValue value;
    value.type = SNMP_T_INTEGER;
    value.integer = 2;
    value.length = 4;
    EXPECT_EQ(mib_set(&oid, &value, 0), SNMP_READ_ONLY);
    // The kernel files are read at most once per tick: forget what was read.
    std::filesystem::remove(root_ / "net" / "snmp");
    mib2_cache_flush();
    EXPECT_EQ(get("1.3.6.1.2.1.5.1.0"), "error 2");
    std::filesystem::remove(root_ / "net" / "tcp");
    mib2_cache_flush();
    EXPECT_EQ(next("1.3.6.1.2.1.6.13"), "1.3.6.1.2.1.7.5.1.1.0.0.0.0.68 = a:0.0.0.0");
}

// The listeners are dual-stack IPv6 sockets: their rows and the IPv4-mapped connections
// show as IPv4 rows beside those of the IPv4 files; other IPv6 sockets stay out.
TEST_F(Mib2Test, DualStackSocketsShowAsIpv4Rows) {
    const char* head6 = "  sl  local_address                         remote_address"
                        "                        st tx_queue rx_queue tr tm->when retrnsmt"
                        "   uid  timeout inode\n";
    const char* tail = " 00000000:00000000 00:00000000 00000000 0 0 1\n";
    std::string any(32, '0');
    write_file("/net/tcp6", std::string(head6) + "   0: " + any + ":0277 " + any + ":0000 0A" +
                                tail + "   1: 0000000000000000FFFF00000100000A:0277 " +
                                "0000000000000000FFFF00000900000A:C002 01" + tail +
                                "   2: B80D0120000000000000000001000000:0277 " +
                                "B80D0120000000000000000009000000:C003 01" + tail);
    write_file("/net/udp6",
               std::string(head6) + "   0: " + any + ":0277 " + any + ":0000 07" + tail);
    mib2_cache_flush();
    const struct {
        const char* oid;
        const char* want;
    } cases[] = {
        {"1.3.6.1.2.1.6.13.1.1.0.0.0.0.631.0.0.0.0.0", "i:2"},       // listening on ::
        {"1.3.6.1.2.1.6.13.1.1.10.0.0.1.631.10.0.0.9.49154", "i:5"}, // ::ffff:10.0.0.1
        {"1.3.6.1.2.1.6.13.1.4.10.0.0.1.631.10.0.0.9.49154", "a:10.0.0.9"},
        {"1.3.6.1.2.1.6.13.1.1.10.0.0.1.515.0.0.0.0.0", "i:2"},        // the IPv4 file's
        {"1.3.6.1.2.1.6.13.1.1.0.0.0.1.631.0.0.0.9.49155", "error 2"}, // 2001:db8::1
        {"1.3.6.1.2.1.7.5.1.2.0.0.0.0.631", "i:631"},
        {"1.3.6.1.2.1.7.5.1.2.0.0.0.0.68", "i:68"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get(c.oid), c.want) << c.oid;
}

// A walk asks for the same file at every step: the file and its table are read once per tick.
TEST_F(Mib2Test, KernelFilesAreReadOncePerTick) {
    FakeKernelClock::install_fake_clock(1000);
    EXPECT_EQ(get("1.3.6.1.2.1.2.1.0"), "i:3");
    EXPECT_EQ(next("1.3.6.1.2.1.6.13.1.1"), "1.3.6.1.2.1.6.13.1.1.10.0.0.1.515.0.0.0.0.0 = i:2");
    std::string two_lines(kDev, strstr(kDev, " wlan0:") - kDev);
    write_file("/net/dev", two_lines);
    write_file("/net/tcp", std::string(kTcp, strchr(kTcp, '\n') + 1 - kTcp));
    EXPECT_EQ(get("1.3.6.1.2.1.2.1.0"), "i:3"); // the same tick: what was read stands
    EXPECT_EQ(next("1.3.6.1.2.1.6.13.1.1"), "1.3.6.1.2.1.6.13.1.1.10.0.0.1.515.0.0.0.0.0 = i:2");
    FakeKernelClock::advance(1);
    EXPECT_EQ(get("1.3.6.1.2.1.2.1.0"), "i:2");
    EXPECT_EQ(next("1.3.6.1.2.1.6.13.1.1"), "1.3.6.1.2.1.6.14.0 = c:4"); // no connection left
    FakeKernelClock::remove_fake_clock();
}

// A clock that moves on a tick at every reading: every read of a file crosses a tick.
Ticks g_moving_now = 0;
Ticks moving_clock() {
    return ++g_moving_now;
}

// What a read costs decides how long its text stands, not the ticks it crossed: a quick read
// stands for its own tick only, however the clock moved meanwhile.
TEST_F(Mib2Test, AQuickReadThatCrossesATickIsNotHeld) {
    FakeKernelClock::install_fake_clock(1000);
    clock_set_source(moving_clock);
    g_read_cost = 200'000; // 0.2 ms of processor time
    EXPECT_EQ(get("1.3.6.1.2.1.2.1.0"), "i:3");
    write_file("/net/dev", std::string(kDev, strstr(kDev, " wlan0:") - kDev));
    EXPECT_EQ(get("1.3.6.1.2.1.2.1.0"), "i:2"); // a tick later: read again
    FakeKernelClock::remove_fake_clock();
}

// A costly read (the socket files of a host with many connections) stands for twenty times
// its cost, a second at most: the text stands to the last tick of its hold and is read again
// at the next.
TEST_F(Mib2Test, ACostlyReadIsHeldTwentyTimesItsCostASecondAtMost) {
    struct Case {
        int64_t cost_ns;
        Ticks hold;
    };
    const Case cases[] = {
        {5'000'000, 10},                  // 5 ms: 100 ms
        {20'000'000, 40},                 // 20 ms: 400 ms
        {1'000'000'000, TICKS_PER_SECOND} // a second's read: held a second, no longer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cost_ns);
        FakeKernelClock::install_fake_clock(1000);
        mib2_cache_flush();
        write_file("/net/dev", kDev);
        g_read_cost = c.cost_ns;
        EXPECT_EQ(get("1.3.6.1.2.1.2.1.0"), "i:3");
        g_read_cost = 0;
        write_file("/net/dev", std::string(kDev, strstr(kDev, " wlan0:") - kDev));
        FakeKernelClock::advance(c.hold);
        EXPECT_EQ(get("1.3.6.1.2.1.2.1.0"), "i:3"); // the costly read stands
        FakeKernelClock::advance(1);
        EXPECT_EQ(get("1.3.6.1.2.1.2.1.0"), "i:2"); // read again
        FakeKernelClock::remove_fake_clock();
    }
}

// A walk that goes on inside a table keeps the rows it began with (for up to a second); a walk
// that enters the table, and a get, read the kernel again in a later tick.
TEST_F(Mib2Test, AWalkInsideATableKeepsItsRowsForASecond) {
    FakeKernelClock::install_fake_clock(1000);
    const char* first = "1.3.6.1.2.1.6.13.1.1.10.0.0.1.515.0.0.0.0.0";
    const char* second = "1.3.6.1.2.1.6.13.1.1.10.0.0.1.9100.10.0.0.2.49152 = i:8";
    EXPECT_EQ(next("1.3.6.1.2.1.6.12.0"), std::string(first) + " = i:2");
    write_file("/net/tcp", std::string(kTcp, strchr(kTcp, '\n') + 1 - kTcp)); // all closed
    FakeKernelClock::advance(TICKS_PER_SECOND - 1);
    EXPECT_EQ(next(first), second); // the walk goes on over the rows it began with
    EXPECT_EQ(get("1.3.6.1.2.1.6.13.1.1.10.0.0.1.515.0.0.0.0.0"), "error 2");
    FakeKernelClock::advance(1);
    EXPECT_EQ(next("1.3.6.1.2.1.6.12.0"), "1.3.6.1.2.1.6.14.0 = c:4"); // entering reads again
    write_file("/net/tcp", kTcp);
    FakeKernelClock::advance(1);
    EXPECT_EQ(next("1.3.6.1.2.1.6.12.0"), std::string(first) + " = i:2");
    write_file("/net/tcp", std::string(kTcp, strchr(kTcp, '\n') + 1 - kTcp));
    FakeKernelClock::advance(TICKS_PER_SECOND);
    EXPECT_EQ(next(first), "1.3.6.1.2.1.6.14.0 = c:4"); // too old for the walk: read again
    FakeKernelClock::remove_fake_clock();
}

} // namespace
