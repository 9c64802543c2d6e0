// The VASK card port against channel files of its own under a test device root: the device-ID
// object, the status of the printer's error state, the channel table, the streams, the print
// queue and the control channel's probe.
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "platform/platform.h"
#include "printing/ports/ports_fixture.h"
#include "printing/ports/vask/vask_port.h"
#include "printing/ports/vask/vask_wire.h"

namespace {

// Drives a VASK port whose channels are plain files under the test root, and checks its decoders
// with hand-made SNMP values. The decoder tests pass values straight in. The fixture tests use one
// port, installed in slot 0 by SetUp: a test creates the channel files it needs, connects, then
// opens channels by number and works with the handles. A missing file is how a test makes a
// channel fail.
SnmpValue octets(const std::string& bytes) {
    SnmpValue v;
    v.type = SNMP_T_OCTETS;
    v.length = int16_t(bytes.size());
    // The copy is not bounded here, so callers must keep the string within the value's storage;
    // the longest one used is exactly SNMP_VALUE_MAX bytes.
    memcpy(v.bytes, bytes.data(), bytes.size());
    return v;
}

// Owns one port for each test and leaves it unconnected, since connect depends on the channel
// files that the test chooses to create.
class VaskPortTest : public PortsTest {
  protected:
    void SetUp() override {
        PortsTest::SetUp();
        std::filesystem::create_directories(path("/dev/dot4/vask"));
        set_product("R");
        port_ = static_cast<VaskPort*>(vask_port_new(0, 0));
        ASSERT_NE(port_, nullptr);
        // The port takes both places in slot 0, so that calls by port number, such as
        // port_descriptor(0), reach this object.
        port_set_physical(0, port_);
        port_set_active(0, port_);
    }
    // The order matters: the slots get the placeholder back before the port is destroyed, so that
    // slot 0 never points at freed memory. The destructor is called by hand because port_free only
    // returns the storage.
    void TearDown() override {
        port_->disconnect();
        port_set_physical(0, port_placeholder());
        port_set_active(0, port_placeholder());
        pio_destroy(port_);
        port_->~VaskPort();
        port_free(port_);
        PortsTest::TearDown();
    }
    void make_channels(std::initializer_list<const char*> files) {
        for (const char* f : files)
            write_file(f, "");
    }
    Buffer record(const std::string& bytes) {
        Buffer b;
        // One byte more than the text, so the empty record still asks for a real allocation;
        // length leaves that byte out. The caller owns the buffer until the port accepts it and
        // must release a refused one.
        EXPECT_TRUE(buffer_alloc(&b, intptr_t(bytes.size() + 1)));
        memcpy(b.data, bytes.data(), bytes.size());
        b.length = intptr_t(bytes.size());
        return b;
    }

    VaskPort* port_ = nullptr;
};

TEST(VaskObjects, DeviceIdObjectIsTheTwelveByteIdentifier) {
    const uint8_t expected[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82,
                                0xF0, 0x69, 0x03, 0x02, 0x01, 0x01};
    SnmpOid oid = vask_device_id_oid();
    EXPECT_EQ(oid.tag, SNMP_T_OID);
    // The length is asserted first, because memcmp would otherwise compare bytes beyond the
    // object's real content.
    ASSERT_EQ(oid.length, sizeof expected);
    EXPECT_EQ(memcmp(oid.content, expected, sizeof expected), 0);
    const uint8_t state[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x19, 0x03, 0x05, 0x01, 0x02, 0x01};
    SnmpOid error_state = vask_error_state_oid();
    ASSERT_EQ(error_state.length, sizeof state);
    EXPECT_EQ(memcmp(error_state.content, state, sizeof state), 0);
}

TEST(VaskObjects, ErrorStateGivesTheStatusWord) {
    struct Case {
        // A std::string with an explicit length, because many cases hold zero bytes: "\x00\x80" as
        // a plain literal would end before its first byte.
        std::string bits;
        int32_t word;
    } cases[] = {
        {std::string("\x00\x00", 2), 0},       // ready
        {"", 0},                               // no bits at all: nothing wrong
        {"\x40", 0x2},                         // no paper
        {"\xC0", 0x2},                         // low and no paper: empty wins
        {"\x80", 0x400},                       // low paper
        {"\x30", 0x10},                        // low and no toner: empty wins
        {"\x20", 0x4},                         // low toner
        {"\x08", 0x8},                         // door open
        {"\x04", 0x1},                         // jammed
        {"\x02", 0x80},                        // offline
        {"\x01", 0x4000},                      // service requested
        {std::string("\x00\x80", 2), 0x20},    // input tray missing
        {std::string("\x00\x04", 2), 0x2},     // input tray empty
        {std::string("\x24\x00\xFF", 3), 0x5}, // jam and low toner; a third byte is ignored
    };
    // Bits add up unless one outranks another. 0x24 is low toner and jam, 0x4 + 0x1 = 0x5, while
    // 0xC0 is low and no paper and gives just 0x2, not 0x402.
    for (const Case& c : cases)
        EXPECT_EQ(vask_status_of(octets(c.bits)), c.word) << "bits of length " << c.bits.size();
    // Four bytes would be long enough to read as bits, so it is the type that must cause the
    // refusal. Unreadable is kept apart from 0, which would mean a ready printer.
    SnmpValue number;
    number.type = SNMP_T_INTEGER;
    number.length = 4;
    EXPECT_EQ(vask_status_of(number), VASK_STATUS_UNREADABLE);
    SnmpValue none; // NULL: the printer gave no value
    EXPECT_EQ(vask_status_of(none), VASK_STATUS_UNREADABLE);
}

TEST_F(VaskPortTest, DeviceIdAnswersAreBoundedAndParsed) {
    EXPECT_TRUE(vask_take_device_id(port_, octets("MFG:Vask;MDL:VK-500;CMD:PCL,PS;")));
    EXPECT_STREQ(port_->manufacturer, "Vask");
    EXPECT_STREQ(port_->model, "VK-500");
    EXPECT_STREQ(port_->raw_id, "MFG:Vask;MDL:VK-500;CMD:PCL,PS;");

    // The prefix is 13 characters, so this fills an SNMP value exactly. The stored ID is cut to
    // VASK_ID_MAX characters and must still end in a terminator, which strlen checks.
    std::string longest = "MFG:Vask;MDL:" + std::string(SNMP_VALUE_MAX - 13, 'x');
    EXPECT_TRUE(vask_take_device_id(port_, octets(longest)));
    EXPECT_EQ(port_->raw_id_len, VASK_ID_MAX);
    EXPECT_EQ(strlen(port_->raw_id), VASK_ID_MAX);

    // 6 + 1 + 11 = 18 bytes, the length given so that the zero byte is part of the value. What
    // follows it must not show up in the ID, and the long ID from before must be fully replaced.
    EXPECT_TRUE(vask_take_device_id(port_, octets(std::string("MFG:A;\0MDL:hidden;", 18))));
    EXPECT_STREQ(port_->raw_id, "MFG:A;");

    SnmpValue number;
    number.type = SNMP_T_INTEGER;
    EXPECT_FALSE(vask_take_device_id(port_, number));
    EXPECT_STREQ(port_->raw_id, "MFG:A;") << "a refused answer leaves the ID";
}

TEST_F(VaskPortTest, TheCardPresentsItselfAsAZeloPortWithChannels) {
    const PortOps* ops = port_->ops;
    EXPECT_EQ(port_->kind, PORT_KIND_VASK);
    EXPECT_STREQ(port_->kind_name, "vask");
    EXPECT_EQ(ops->is_zelo(port_), 1);
    EXPECT_EQ(ops->answers_mib(port_), 1);
    EXPECT_EQ(ops->offers_web_channel(port_), 1);
    EXPECT_EQ(ops->offers_descriptor(port_), 1);
    // This port offers a status word but no text, so callers must be ready for -1 here.
    EXPECT_EQ(port_->control(0, PCTL_STATUS_TEXT, 0), -1) << "no status text";
    EXPECT_EQ(port_->open(PORT_WRITE, VASK_CH_PRINT), -1) << "not connected";
    EXPECT_EQ(vask_port_new(0, 1), nullptr) << "one card per board";
}

TEST_F(VaskPortTest, ConnectNeedsTheControlChannelAndAnUnreadStatusIsAnError) {
    // With no control file the attempt fails and leaves the port unconnected, but not spoiled: the
    // same object connects once the file exists.
    port_->connect(0);
    EXPECT_FALSE(port_->connected);
    make_channels({"/dev/dot4/vask/control"});
    port_->connect(0);
    ASSERT_TRUE(port_->connected);
    // Starts at 0, the word for a ready printer, so a control call that wrote nothing would be
    // noticed.
    int32_t word = 0;
    ASSERT_EQ(port_->control(0, PCTL_STATUS_WORD, reinterpret_cast<intptr_t>(&word)), 0);
    EXPECT_EQ(word, VASK_STATUS_UNREADABLE) << "never ready before the printer said so";
    EXPECT_EQ(port_->online(), 1);
    MibRequest request{};
    SnmpOid oid = vask_device_id_oid();
    SnmpValue value;
    // The request only points at the name and the value, so both locals have to outlive the call.
    request.oid = &oid;
    request.value = &value;
    EXPECT_EQ(port_->ops->mib_get(port_, &request), SNMP_NO_SUCH_NAME)
        << "the SNMP channel does not open";
}

TEST_F(VaskPortTest, OnlineFailsWhenTheControlChannelStopsAnswering) {
    make_channels({"/dev/dot4/vask/control"});
    port_->connect(0);
    ASSERT_TRUE(port_->connected);
    // A descriptor that refuses FIONREAD in place of the control channel's.
    int refusing = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(refusing, 0);
    Socket& control = port_->channels[VASK_SLOT_CONTROL].sock;
    // The old descriptor is closed before its field is overwritten; afterwards nothing would refer
    // to it and it would leak.
    devio_close(control.fd);
    control.fd = refusing;
    EXPECT_EQ(port_->online(), 0);
}

TEST_F(VaskPortTest, ChannelsOpenByNumberAndANinthStreamIsRefused) {
    make_channels({"/dev/dot4/vask/control", "/dev/dot4/vask/print", "/dev/dot4/vask/http",
                   "/dev/dot4/vask/snmp-p2h", "/dev/dot4/vask/trap-p2h", "/dev/dot4/vask/stream"});
    port_->connect(0);
    ASSERT_TRUE(port_->connected);
    EXPECT_EQ(port_->open(0, 0x77), -1) << "no such channel";
    int http = port_->open(0, VASK_CH_HTTP);
    ASSERT_GE(http, 0);
    EXPECT_EQ(port_->ops->channel_socket(port_, http), &port_->channels[VASK_SLOT_HTTP].sock);
    EXPECT_EQ(port_->open(0, VASK_CH_HTTP), -1) << "one web channel at a time";
    EXPECT_GE(port_->open(0, VASK_CH_SNMP_P2H), 0);
    EXPECT_GE(port_->open(0, VASK_CH_TRAP_P2H), 0);
    // The number is known, unlike 0x77 above, but its file was not created. Both failures look the
    // same to the caller.
    EXPECT_EQ(port_->open(0, VASK_CH_SNMP_H2P), -1) << "no file for it";
    int streams[VASK_STREAMS];
    for (int& s : streams) {
        // Streams all open the same file but each takes a place of its own, up to VASK_STREAMS.
        // Closing any one of them makes room for exactly one more, as the steps below show.
        s = port_->open(0, VASK_CH_STREAM);
        ASSERT_GE(s, 0);
    }
    EXPECT_EQ(port_->open(0, VASK_CH_STREAM), -1);
    port_->close(streams[3]);
    EXPECT_GE(port_->open(0, VASK_CH_STREAM), 0);
    EXPECT_EQ(port_->ops->channel_socket(port_, 9999), nullptr);
    char buf[4];
    // A read on an unknown handle gives 0, not the -1 that open uses for failure.
    EXPECT_EQ(port_->read(9999, buf, sizeof buf, 0), 0) << "no open channel";
}

TEST_F(VaskPortTest, ThePrintQueueGoesOutInOrder) {
    make_channels({"/dev/dot4/vask/control", "/dev/dot4/vask/print"});
    port_->connect(0);
    // Without an open print channel the record is refused and stays with the caller, hence the
    // release below.
    Buffer early = record("x");
    EXPECT_EQ(port_->enqueue(&early), 0) << "no print channel open";
    buffer_release(&early);
    int h = port_->open(PORT_WRITE, VASK_CH_PRINT_DEFAULT);
    ASSERT_GE(h, 0);
    EXPECT_EQ(print_channel()->in_use, 1);
    intptr_t descriptor = port_descriptor(0);
    // The descriptor handed out is the address of the print slot's socket, not a file number. It
    // goes back to 0 once the channel is closed.
    EXPECT_EQ(descriptor, reinterpret_cast<intptr_t>(&port_->channels[VASK_SLOT_PRINT].sock));
    std::string expected;
    for (int k = 0; k < VASK_QUEUE_MAX; ++k) {
        // The third record is empty. It takes a place in the queue like the others but adds no
        // bytes, so the file reads "piece 0;piece 1;piece 3;" and so on; it must not hold up the
        // records behind it.
        std::string piece = k == 2 ? "" : "piece " + std::to_string(k) + ";";
        Buffer b = record(piece);
        // A result of 1 means that the port has taken the buffer, so the test does not release it.
        // The refused ninth below is still the test's to release.
        ASSERT_EQ(port_->write(h, &b, 0), 1);
        expected += piece;
    }
    EXPECT_EQ(port_->ready(PORT_WRITE, 0), 0) << "eight records queued";
    Buffer ninth = record("ninth");
    EXPECT_EQ(port_->write(h, &ninth, 0), 0);
    buffer_release(&ninth);
    // One call is enough to empty the full queue, after which the port accepts records again.
    port_->service();
    EXPECT_EQ(port_->q_count, 0);
    EXPECT_EQ(port_->ready(PORT_WRITE, 0), 1);
    EXPECT_EQ(read_file("/dev/dot4/vask/print"), expected);
    port_->close(h);
    EXPECT_EQ(print_channel()->in_use, 0);
    EXPECT_EQ(port_descriptor(0), 0);
}

} // namespace
