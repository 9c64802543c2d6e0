// The responder's names, TXT data, legacy replies and conflict renaming.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "io/socket.h"
#include "net/mdns/bonjour.h"
#include "net/mdns/mdns.h"
#include "params/params.h"

namespace {

// What the printer source reports, indexed by port from 0. The callbacks receive only a port
// number, so their data sits in globals that a test changes before it calls the responder.
std::string g_model[BONJOUR_PORTS];
std::string g_commands[BONJOUR_PORTS];
char g_stored[BONJOUR_PORTS][128];

const char* model(int p) {
    // The pointer stays good only until the string is next assigned.
    return g_model[p].c_str();
}
const char* maker(int) {
    return "Acme";
}
const char* commands(int p) {
    return g_commands[p].c_str();
}
const char* name_of(int p) {
    static const char* names[] = {"USB1", "USB2"};
    // Wraps round, so ports above the second still find a name in the two-entry array.
    return names[p % 2];
}
// Fewer than the BONJOUR_PORTS entries of the arrays may be in use; the source reports two.
int two_ports() {
    return 2;
}

// Fixture with one printer source and a fresh context for host PS-1. Tests drive the responder by
// calling its functions directly, and set probe_state themselves in place of running the probing
// sequence.
class Bonjour : public ::testing::Test {
  protected:
    void SetUp() override {
        // Registered by address, so it is static and outlives SetUp.
        static BonjourPrinterSource source;
        source.port_count = two_ports;
        source.model = model;
        source.manufacturer = maker;
        source.command_set = commands;
        source.port_name = name_of;
        source.stored_name = [](int p) -> const char* { return g_stored[p]; };
        // The list is shared by the whole program, so sources from an earlier test have to go
        // before this one is added.
        bonjour_printer_sources().clear();
        bonjour_printer_sources().add(&source);
        // The globals outlive each test as well. With empty texts a port has no known model and no
        // custom name until the test gives it one.
        for (int p = 0; p < BONJOUR_PORTS; ++p) {
            g_model[p] = "";
            g_commands[p] = "";
            g_stored[p][0] = 0;
        }
        g_params.sys_descr = nullptr;
        // Also clears the socket pointer, which TearDown uses to tell whether the test opened one.
        c = BonjourContext{};
        strcpy(c.host, "PS-1");
        // Comes after the source is registered, because the ports are asked from the sources.
        bonjour_fill_ports(&c);
    }
    void TearDown() override {
        // Only the tests that process queries with replies create a socket; the others leave the
        // pointer null.
        if (c.socket) sock_delete(c.socket);
        bonjour_printer_sources().clear();
    }
    // Splits the TXT data of a service row and port into its strings, so tests can compare them by
    // position.
    std::vector<std::string> txt(int row, int port) {
        uint8_t out[1024];
        int n = bonjour_txt(&c, out, sizeof out, row, port);
        std::vector<std::string> strings;
        // Each string is preceded by a length byte. "rp=lp1" is a 6 and six characters, so the
        // next one starts 7 bytes further on. A lone zero byte gives one empty string, which is
        // the form expected where there is nothing to say.
        for (int i = 0; i < n; i += 1 + out[i])
            strings.emplace_back(reinterpret_cast<char*>(out + i + 1), out[i]);
        return strings;
    }
    BonjourContext c;
};

TEST_F(Bonjour, SuffixNumbersAreFoundAndCut) {
    // A suffix is a space and one or two digits in parentheses at the end. Three digits or a
    // missing space give -1 and leave the name whole, while " (7)" is all suffix and leaves an
    // empty name.
    struct {
        const char* name;
        int number;
        const char* cut;
    } cases[] = {
        {"Office (2)", 2, "Office"},
        {"Office (42)", 42, "Office"},
        {"Office (123)", -1, "Office (123)"},
        {"Office(2)", -1, "Office(2)"},
        {"Office", -1, "Office"},
        {"(2)", -1, "(2)"},
        {" (7)", 7, ""},
    };
    for (const auto& k : cases) {
        // The function shortens the name in place, so it needs a writable copy.
        char name[64];
        strcpy(name, k.name);
        EXPECT_EQ(bonjour_suffix_number(name, 1), k.number) << k.name;
        EXPECT_STREQ(name, k.cut) << k.name;
    }
}

TEST_F(Bonjour, NamesFromTheDefaultNameAndCustomNames) {
    g_model[0] = "LaserJet 4";
    strcpy(g_stored[1], "Office");
    EXPECT_EQ(bonjour_names(&c, BONJOUR_PORTS), 1);
    // The default name is the model, "@", the host and the port name. Without a model it starts at
    // the host, as in "PS-1_USB1".
    EXPECT_STREQ(c.instance[0], "LaserJet 4@PS-1_USB1");
    EXPECT_STREQ(c.instance[1], "Office");
    strcpy(g_stored[0], "office"); // the same custom text on two ports: the port name is added
    bonjour_names(&c, BONJOUR_PORTS);
    // The clash is found without regard to case, yet each port keeps its own spelling.
    EXPECT_STREQ(c.instance[0], "office_USB1");
    EXPECT_STREQ(c.instance[1], "Office_USB2");
}

TEST_F(Bonjour, RenameAddsANumberOnlyToCustomNames) {
    bonjour_names(&c, BONJOUR_PORTS);
    EXPECT_EQ(bonjour_rename(&c), 0); // built from the default name: never a suffix
    EXPECT_STREQ(c.instance[0], "PS-1_USB1");
    strcpy(g_stored[0], "Office");
    bonjour_names(&c, BONJOUR_PORTS);
    EXPECT_EQ(bonjour_rename(&c), 1);
    EXPECT_STREQ(c.instance[0], "Office (2)");
    // The old suffix is replaced: the next name is "Office (3)" and not "Office (2) (3)".
    strcpy(g_stored[0], "Office (2)"); // stored after the announcement
    EXPECT_EQ(bonjour_rename(&c), 1);
    EXPECT_STREQ(c.instance[0], "Office (3)");
    // At start the counter comes from the stored names.
    BonjourContext fresh;
    strcpy(fresh.host, "PS-1");
    bonjour_fill_ports(&fresh);
    strcpy(g_stored[0], "Office (7)");
    // Must run before the names are built, so that a restart goes on with the number it last used.
    bonjour_counter_from_params(&fresh);
    EXPECT_EQ(fresh.conflict_counter, 7);
    bonjour_names(&fresh, BONJOUR_PORTS);
    EXPECT_STREQ(fresh.instance[0], "Office (7)");
}

TEST_F(Bonjour, TxtRecordsFollowThePrinter) {
    g_model[0] = "X1";
    // Command set names match in any case. PostScript also brings in the two PCL types, PDF adds
    // its own, and PCL alone gives "raw".
    struct {
        const char* commands;
        const char* pdl;
    } cases[] = {
        {"PCL,PDF", "pdl=application/pdf"},
        {"postscript",
         "pdl=application/postscript,application/vnd.hp-PCL,application/vnd.hp-PCLXL"},
        {"PostScript,PDF", "pdl=application/postscript,application/vnd.hp-PCL,application/"
                           "vnd.hp-PCLXL,application/pdf"},
        {"PCL", "pdl=raw"},
    };
    for (const auto& k : cases) {
        g_commands[0] = k.commands;
        // Row 2 is _ipp, and its third string is the pdl entry.
        EXPECT_EQ(txt(2, 0)[2], k.pdl) << k.commands;
    }
    // The last turn of the loop left the command set at "PCL", which is why "pdl=raw" is expected
    // in this list.
    std::vector<std::string> ipp = txt(2, 0);
    std::vector<std::string> want = {
        "txtvers=1",     "qtotal=1",     "pdl=raw",    "rp=ipp/lp1",  "ty=Acme X1",
        "product=(X1)",  "usb_MFG=Acme", "usb_MDL=X1", "priority=30", "adminurl=http://PS-1.local.",
        "Transparent=T", "Binary=T"};
    EXPECT_EQ(ipp, want);
    // Row 0 is _printer. Its queue name has no "ipp/" in front, unlike the one in the _ipp row.
    EXPECT_EQ(txt(0, 0)[3], "rp=lp1");
    EXPECT_EQ(txt(1, 0)[3], "ty=Acme X1");              // no rp for the raw port
    EXPECT_EQ(txt(4, 0), std::vector<std::string>{""}); // _http: one empty string
    EXPECT_EQ(txt(2, 1), std::vector<std::string>{""}); // no printer known on port 2
}

TEST_F(Bonjour, ServicePortsComeFromTheSource) {
    EXPECT_EQ(c.raw_port[0], 9100); // the source names no raw port, no web server port
    EXPECT_EQ(c.raw_port[1], 9100);
    // The web port is kept in the shared service table and not in the context, so it outlasts the
    // test until bonjour_fill_ports() writes it again.
    EXPECT_EQ(g_dnssd_services[BONJOUR_HTTP_ROW].port, 80);
    BonjourPrinterSource ports;
    // Ports count from 0 here, so 1 is the second printer. A result of 0 means that the source has
    // no port to give.
    ports.raw_tcp_port = [](int port) -> uint16_t { return port == 1 ? 9101 : 0; };
    ports.http_port = []() -> uint16_t { return 8080; };
    // Added next to the fixture's source, which names no ports, so the values come from this one.
    bonjour_printer_sources().add(&ports);
    bonjour_fill_ports(&c);
    EXPECT_EQ(c.raw_port[0], 9100); // none for port 1: the usual one
    EXPECT_EQ(c.raw_port[1], 9101);
    EXPECT_EQ(g_dnssd_services[BONJOUR_HTTP_ROW].port, 8080);
}

// A UDP socket on loopback for the responder to send from, and one to receive its replies.
struct Loop {
    int receiver = -1;
    // In host byte order, as passed to mdns_process_message().
    uint16_t port = 0;
    Loop() {
        receiver = socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays 0 so that the system picks a free one; getsockname() below finds out
        // which. A fixed port could clash with another program.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(receiver, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(receiver, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Limits the wait to two seconds, so a missing reply gives an empty result and not a test
        // that hangs.
        timeval t{2, 0};
        setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~Loop() { close(receiver); }
    std::vector<uint8_t> receive() {
        // Room for the largest mDNS packet; recv would cut off a datagram longer than the buffer
        // without an error.
        std::vector<uint8_t> data(9000);
        ssize_t n = recv(receiver, data.data(), data.size(), 0);
        data.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return data;
    }
};

std::vector<uint8_t> ptr_query(const char* service, uint16_t id) {
    // The 12-byte DNS header: the id with its high byte first, no flags, and a question count of
    // 1.
    std::vector<uint8_t> q = {
        static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    const char* labels[] = {service, "_tcp", "local"};
    for (const char* l : labels) {
        // A name is a row of labels, each with its length in front: "_tcp" is a 4 and four
        // characters.
        q.push_back(static_cast<uint8_t>(strlen(l)));
        q.insert(q.end(), l, l + strlen(l));
    }
    // The first zero ends the name; the type and class follow. The class has its top bit clear, so
    // the query does not itself ask for a unicast reply.
    q.insert(q.end(), {0, 0, MDNS_PTR, 0, 1});
    return q;
}

TEST_F(Bonjour, OneShotQueryGetsAUnicastReplyWithoutCacheFlush) {
    g_model[0] = "X1";
    bonjour_names(&c, BONJOUR_PORTS);
    // With 4 the responder answers queries; the conflict tests use 2, while it is still probing.
    c.probe_state = 4;
    c.address = htonl(0xC0000207);
    // Allocated here and given to sock_delete() in TearDown.
    c.socket = new Socket;
    c.socket->fd = socket(AF_INET, SOCK_DGRAM, 0);
    Loop loop;
    std::vector<uint8_t> q = ptr_query("_ipp", 0x4242);
    // The source port is not 5353, which marks the sender as a simple resolver. The reply must go
    // straight back to that port and look like ordinary DNS, with the id and the question
    // repeated.
    mdns_process_message(&c, q.data(), q.size(), htonl(INADDR_LOOPBACK), loop.port);
    std::vector<uint8_t> reply = loop.receive();
    ASSERT_GE(reply.size(), 12u);
    MdnsReader r{reply.data(), reply.size(), 0};
    MdnsHeader h;
    ASSERT_TRUE(mdns_read_header(r, &h));
    EXPECT_EQ(h.id, 0x4242);
    // 0x8000 marks a response and 0x0400 an authoritative one.
    EXPECT_EQ(h.flags, 0x8400);
    EXPECT_EQ(h.count[0], 1); // the question again
    EXPECT_EQ(h.count[1], 1); // the PTR
    EXPECT_EQ(h.count[3], 3); // SRV, TXT, A
    MdnsRecord rec;
    ASSERT_TRUE(mdns_read_question(r, &rec));
    std::vector<uint16_t> types;
    for (int i = 0; i < h.count[1] + h.count[3]; ++i) {
        ASSERT_TRUE(mdns_read_record(r, &rec));
        // The top bit of the class is the mDNS cache-flush flag, which a simple resolver would
        // take for an unknown class. Equality with plain IN shows it is clear.
        EXPECT_EQ(rec.klass, MDNS_CLASS_IN) << "type " << rec.type; // no cache-flush bit
        types.push_back(rec.type);
        if (rec.type == MDNS_PTR) {
            EXPECT_EQ(rec.ttl, 7200u);
            MdnsName target;
            // The name may be compressed and point back into the message, so it is read through
            // the reader at an offset and not from the record data alone.
            ASSERT_TRUE(mdns_read_name_at(r, rec.rdata, &target));
            char text[300];
            mdns_name_text(target, text, sizeof text);
            EXPECT_STREQ(text, "X1@PS-1_USB1._ipp._tcp.local.");
        }
        if (rec.type == MDNS_SRV) {
            EXPECT_EQ(rec.ttl, 60u);
            // SRV data starts with two bytes of priority and two of weight, so the port is at
            // offsets 4 and 5, high byte first.
            EXPECT_EQ(reply[rec.rdata + 4] << 8 | reply[rec.rdata + 5], 631);
        }
    }
    EXPECT_EQ(types, (std::vector<uint16_t>{MDNS_PTR, MDNS_SRV, MDNS_TXT, MDNS_A}));
}

TEST_F(Bonjour, ResponsesAndOtherOpcodesAreNotAnswered) {
    g_model[0] = "X1";
    bonjour_names(&c, BONJOUR_PORTS);
    c.probe_state = 4;
    c.socket = new Socket;
    c.socket->fd = socket(AF_INET, SOCK_DGRAM, 0);
    Loop loop;
    std::vector<uint8_t> response = ptr_query("_ipp", 1);
    // Byte 2 of the header holds the response bit, four opcode bits and the authoritative bit:
    // 0x80 + 0x04 is an authoritative response.
    response[2] = 0x84; // QR set
    std::vector<uint8_t> update = ptr_query("_ipp", 2);
    // The opcode starts at bit 3, and 5 << 3 is 0x28. Apart from this byte and the id, both
    // messages are the query answered in the previous test.
    update[2] = 0x28; // opcode 5
    for (auto* m : {&response, &update})
        mdns_process_message(&c, m->data(), m->size(), htonl(INADDR_LOOPBACK), loop.port);
    // Silence is what is expected, so a fifth of a second replaces the two-second wait.
    timeval t{0, 200000};
    setsockopt(loop.receiver, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    EXPECT_TRUE(loop.receive().empty());
    // Nothing may be queued for a later answer either.
    for (const DnsSdService& row : g_dnssd_services)
        EXPECT_EQ(row.pending[0], 0);
}

void put_labels(std::vector<uint8_t>& m, std::initializer_list<const char*> labels) {
    for (const char* l : labels) {
        m.push_back(static_cast<uint8_t>(strlen(l)));
        m.insert(m.end(), l, l + strlen(l));
    }
    m.push_back(0);
}

// A record the querier says it already holds, with the lifetime it has left in seconds.
struct Known {
    const char* service;
    uint32_t ttl;
};

// A one-shot enumeration query with the querier's known answers.
std::vector<uint8_t> enumeration_query(uint16_t type, uint16_t id, std::vector<Known> known) {
    // Byte 7 is the low byte of the answer count, which is where known answers travel in a query.
    std::vector<uint8_t> q = {static_cast<uint8_t>(id >> 8),
                              static_cast<uint8_t>(id),
                              0,
                              0,
                              0,
                              1,
                              0,
                              static_cast<uint8_t>(known.size()),
                              0,
                              0,
                              0,
                              0};
    put_labels(q, {"_services", "_dns-sd", "_udp", "local"});
    q.insert(q.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1});
    for (const Known& k : known) {
        // 0xC0 12 is a compression pointer to offset 12, right behind the header, where the
        // question's name starts. The known answer thus has the same name as the question.
        q.insert(q.end(), {0xC0, 12, 0, MDNS_PTR, 0, 1});
        // Writes the TTL high byte first: 7200 is 0x1C20, sent as 0, 0, 0x1C, 0x20.
        for (int shift = 24; shift >= 0; shift -= 8)
            q.push_back(static_cast<uint8_t>(k.ttl >> shift));
        std::vector<uint8_t> rdata;
        put_labels(rdata, {k.service, "_tcp", "local"});
        // The data length is two bytes; the high one can be 0 because these short names stay far
        // below 256 bytes.
        q.insert(q.end(), {0, static_cast<uint8_t>(rdata.size())});
        q.insert(q.end(), rdata.begin(), rdata.end());
    }
    return q;
}

std::vector<uint8_t> host_query(uint16_t id) {
    std::vector<uint8_t> q = {
        static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    put_labels(q, {"PS-1", "local"});
    q.insert(q.end(), {0, MDNS_A, 0, 1});
    return q;
}

TEST_F(Bonjour, ServiceTypeEnumerationListsTheOfferedTypes) {
    // In the order of the service table, which the reply must keep.
    const std::vector<std::string> all = {"_printer._tcp.local.", "_pdl-datastream._tcp.local.",
                                          "_ipp._tcp.local.", "_ipps._tcp.local.",
                                          "_http._tcp.local."};
    struct {
        const char* what;
        const char* model; // of printer port 1; none: only the web server is offered
        uint16_t type;
        std::vector<Known> known;
        std::vector<std::string> types; // in the reply; empty: no reply
    } cases[] = {
        {"PTR", "X1", MDNS_PTR, {}, all},
        {"ANY", "X1", MDNS_ANY, {}, all},
        {"no printer", "", MDNS_PTR, {}, {"_http._tcp.local."}},
        {"known fresh",
         "X1",
         MDNS_PTR,
         {{"_ipp", 7200}, {"_http", 3601}, {"_other", 7200}},
         {"_printer._tcp.local.", "_pdl-datastream._tcp.local.", "_ipps._tcp.local."}},
        {"known stale", "X1", MDNS_PTR, {{"_ipp", 3600}}, all}, // half the TTL is not enough
        {"all known", "", MDNS_PTR, {{"_http", 7200}}, {}},
        {"TXT", "X1", MDNS_TXT, {}, {}},
    };
    c.probe_state = 4;
    c.address = htonl(0xC0000207);
    c.socket = new Socket;
    c.socket->fd = socket(AF_INET, SOCK_DGRAM, 0);
    Loop loop;
    uint16_t id = 0x100;
    for (const auto& k : cases) {
        g_model[0] = k.model;
        bonjour_names(&c, BONJOUR_PORTS);
        // Each case gets its own id, from 0x101 on, so a reply can be matched to its query. None
        // reaches the 0xFFFF of the marker.
        std::vector<uint8_t> q = enumeration_query(k.type, ++id, k.known);
        mdns_process_message(&c, q.data(), q.size(), htonl(INADDR_LOOPBACK), loop.port);
        // A host query behind it: its reply comes first when the enumeration got none.
        std::vector<uint8_t> marker = host_query(0xFFFF);
        mdns_process_message(&c, marker.data(), marker.size(), htonl(INADDR_LOOPBACK), loop.port);
        std::vector<uint8_t> reply = loop.receive();
        MdnsReader r{reply.data(), reply.size(), 0};
        MdnsHeader h;
        ASSERT_TRUE(mdns_read_header(r, &h)) << k.what;
        // No answer is expected, so the first reply must be the marker's. It has now been read,
        // and the next case starts with nothing waiting.
        if (k.types.empty()) {
            EXPECT_EQ(h.id, 0xFFFF) << k.what;
            continue;
        }
        // Reading this reply also keeps it from being taken for the answer to the next case.
        EXPECT_FALSE(loop.receive().empty()) << k.what; // the marker's reply
        ASSERT_EQ(h.id, id) << k.what;
        MdnsRecord rec;
        // The reader moves through the message in order, so the questions have to be read before
        // the records can be.
        for (int i = 0; i < h.count[0]; ++i)
            ASSERT_TRUE(mdns_read_question(r, &rec));
        std::vector<std::string> types;
        // Goes through all three record sections, so any record other than an enumeration PTR
        // fails the case.
        for (int i = 0; i < h.count[1] + h.count[2] + h.count[3]; ++i) {
            ASSERT_TRUE(mdns_read_record(r, &rec)) << k.what;
            char text[300];
            mdns_name_text(rec.name, text, sizeof text);
            ASSERT_STREQ(text, "_services._dns-sd._udp.local.") << k.what;
            EXPECT_EQ(rec.type, MDNS_PTR);
            EXPECT_EQ(rec.klass, MDNS_CLASS_IN); // shared: never the cache-flush bit
            EXPECT_EQ(rec.ttl, 7200u);
            MdnsName target;
            ASSERT_TRUE(mdns_read_name_at(r, rec.rdata, &target));
            mdns_name_text(target, text, sizeof text);
            types.emplace_back(text);
        }
        EXPECT_EQ(types, k.types) << k.what;
    }
}

TEST_F(Bonjour, MulticastEnumerationWaitsForTheSharedRecordDelay) {
    g_model[0] = "X1";
    bonjour_names(&c, BONJOUR_PORTS);
    c.probe_state = 4;
    std::vector<uint8_t> q = enumeration_query(MDNS_PTR, 0, {{"_ipps", 4000}});
    // Port 5353 marks a full mDNS querier, whose answer is multicast after a delay. No socket is
    // set, as nothing is to be sent during this call.
    mdns_process_message(&c, q.data(), q.size(), htonl(0xC0000201), 5353);
    EXPECT_NE(c.answer_time, 0u);     // answered later by the task, not at once
    // One bit per service row: 0x17 is 10111 in binary, with only bit 3, _ipps, clear. Its known
    // TTL of 4000 is above 3600, half of 7200, so it counts as still fresh.
    EXPECT_EQ(c.types_pending, 0x17); // every offered type but the known _ipps
}

// A response from another host with an SRV record for the own instance, other data.
std::vector<uint8_t> srv_answer(const char* instance, const char* service, const char* target) {
    // Flags 0x84 make it an authoritative response, and byte 7 sets one answer and no question.
    std::vector<uint8_t> m = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    for (const char* l : {instance, service, "_tcp", "local"}) {
        m.push_back(static_cast<uint8_t>(strlen(l)));
        m.insert(m.end(), l, l + strlen(l));
    }
    // After the name come the type, class IN with the cache-flush bit, and a TTL of 120 seconds.
    m.insert(m.end(), {0, 0, MDNS_SRV, 0x80, 1, 0, 0, 0, 120});
    // Priority 0, weight 0 and port 631, as in the responder's own record, so only the target host
    // can differ.
    std::vector<uint8_t> rdata = {0, 0, 0, 0, 631 >> 8, 631 & 0xFF};
    for (const char* l : {target, "local"}) {
        rdata.push_back(static_cast<uint8_t>(strlen(l)));
        rdata.insert(rdata.end(), l, l + strlen(l));
    }
    rdata.push_back(0);
    m.push_back(0);
    m.push_back(static_cast<uint8_t>(rdata.size()));
    m.insert(m.end(), rdata.begin(), rdata.end());
    return m;
}

TEST_F(Bonjour, ConflictWhileProbingRenamesAndProbesAgain) {
    g_model[0] = "X1";
    // A custom name is needed here: a name built from the default never gets a suffix.
    strcpy(g_stored[0], "Office");
    bonjour_names(&c, BONJOUR_PORTS);
    c.probe_state = 2;
    // In lower case on purpose: names that differ only in case are the same name in DNS.
    std::vector<uint8_t> m = srv_answer("office", "_ipp", "peer");
    mdns_process_message(&c, m.data(), m.size(), htonl(0xC0000201), 5353);
    EXPECT_STREQ(c.instance[0], "Office (2)");
    // Back to 0, so that the new name is probed from the beginning.
    EXPECT_EQ(c.probe_state, 0);
    // The same record again no longer matches the new name.
    mdns_process_message(&c, m.data(), m.size(), htonl(0xC0000201), 5353);
    EXPECT_STREQ(c.instance[0], "Office (2)");
    // A peer that takes every new name: renaming stops after a bounded number of tries.
    for (int i = 0; i < 100; ++i) {
        // Built from the current name on each turn, so every message is a fresh conflict for as
        // long as renaming goes on.
        std::vector<uint8_t> next = srv_answer(c.instance[0], "_ipp", "peer");
        mdns_process_message(&c, next.data(), next.size(), htonl(0xC0000201), 5353);
    }
    // After 100 conflicts the counter is still below 20, so a hostile or broken peer cannot keep
    // the responder renaming without end.
    EXPECT_LT(c.conflict_counter, 20);
}

TEST_F(Bonjour, OwnDataIsNoConflict) {
    g_model[0] = "X1";
    strcpy(g_stored[0], "Office");
    bonjour_names(&c, BONJOUR_PORTS);
    c.probe_state = 2;
    // The same port and the own host in another case make this the responder's own data, as when
    // its announcement is heard again. Name and probing state must both stay as they were.
    std::vector<uint8_t> m = srv_answer("Office", "_ipp", "ps-1");
    mdns_process_message(&c, m.data(), m.size(), htonl(0xC0000201), 5353);
    EXPECT_STREQ(c.instance[0], "Office");
    EXPECT_EQ(c.probe_state, 2);
}

} // namespace
