// ENPC: the request reader, the answers' exact fields, the set requests with and without the
// device password, and the password comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/enpc/enpc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The last three bytes return as the text "0A1B2C" in the device and model names that the answers
// carry.
const uint8_t MAC[6] = {0x00, 0x26, 0xAB, 0x0A, 0x1B, 0x2C};

// Builds a request: a 14-byte header, with code and data length high byte first, and then the
// data. With `length` left at -1 the length field matches the data; another value puts a false
// length into the header for the reader's checks.
Bytes request(char command, uint8_t type, uint16_t code, const Bytes& data = {}, int length = -1) {
    uint16_t n = length < 0 ? static_cast<uint16_t>(data.size()) : static_cast<uint16_t>(length);
    Bytes m = {'E',
               'P',
               'S',
               'O',
               'N',
               static_cast<uint8_t>(command),
               type,
               0x55,
               static_cast<uint8_t>(code >> 8),
               static_cast<uint8_t>(code),
               0,
               0,
               static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n)};
    // Appended byte by byte: gcc 12 warns falsely on vector::insert into a small vector.
    for (uint8_t byte : data)
        m.push_back(byte);
    return m;
}

// A device with known values, mostly different from each other, so that an answer with two fields
// swapped is noticed. Everything not set here is zero, so there is no printer status until a test
// supplies one.
EnpcDevice device() {
    EnpcDevice d{};
    memcpy(d.mac, MAC, 6);
    d.hw_major = 2;
    d.hw_minor = 5;
    d.sw_major = 4;
    d.sw_minor = 17;
    d.dhcp = true;
    const uint8_t ip[4] = {192, 0, 2, 1}, mask[4] = {255, 255, 255, 0}, gate[4] = {192, 0, 2, 254};
    memcpy(d.ip, ip, 4);
    memcpy(d.mask, mask, 4);
    memcpy(d.gate, gate, 4);
    d.port = 1;
    d.model = "Stylus C88";
    d.device_id = "MFG:EPSON;MDL:Stylus C88;";
    return d;
}

// An answer's bytes together with the action it asks the caller to carry out. The accessors read
// fixed header offsets, so they need at least a full header.
struct Reply {
    Bytes bytes;
    EnpcAction action;
    uint16_t result() const { return static_cast<uint16_t>(bytes[10] << 8 | bytes[11]); }
    size_t length() const { return static_cast<size_t>(bytes[12] << 8 | bytes[13]); }
    Bytes data() const { return Bytes(bytes.begin() + ENPC_HEADER, bytes.end()); }
};

// Takes a message through the reader and the answer builder, as one exchange. By default the
// device has no password and the access flag is off. The length field of every answer is checked
// against the bytes returned. EXPECT is used because ASSERT cannot leave a function that returns a
// value.
Reply answer(const Bytes& m, const EnpcAccess& access = {"", false},
             const EnpcDevice& d = device()) {
    EnpcRequest r;
    EXPECT_TRUE(enpc_read_request(m.data(), m.size(), &r));
    Reply out;
    out.bytes.resize(ENPC_REPLY_MAX);
    size_t n = enpc_answer(r, d, access, out.bytes.data(), out.bytes.size(), &out.action);
    out.bytes.resize(n);
    EXPECT_EQ(out.length(), n - ENPC_HEADER);
    return out;
}

// Data of an IP set request: byte 0 stays zero, the MAC is at 1, the flags at 7, the switches at 8
// and the addresses from 9. It is padded with zeros to at least 21 bytes, room for three addresses
// (9 + 3 * 4), so a test may give fewer.
Bytes ip_set(const uint8_t* mac, uint8_t flags, uint8_t switches, const Bytes& addresses) {
    Bytes data(9 + addresses.size() < 21 ? 21 : 9 + addresses.size(), 0);
    memcpy(data.data() + 1, mac, 6);
    data[7] = flags;
    data[8] = switches;
    std::copy(addresses.begin(), addresses.end(), data.begin() + 9);
    return data;
}

// Data of a password request: MAC (6), sub-command (1), window (2), password length (2) and the
// password without a terminator. The text therefore starts at byte 11.
Bytes password_data(uint8_t sub, const std::string& password, uint16_t window = 0) {
    Bytes data(MAC, MAC + 6);
    data.push_back(sub);
    data.push_back(static_cast<uint8_t>(window >> 8));
    data.push_back(static_cast<uint8_t>(window));
    data.push_back(static_cast<uint8_t>(password.size() >> 8));
    data.push_back(static_cast<uint8_t>(password.size()));
    data.insert(data.end(), password.begin(), password.end());
    return data;
}

// Address, mask and gateway, in the order the set request carries them.
const Bytes NEW_ADDRESSES = {192, 0, 2, 9, 255, 255, 0, 0, 192, 0, 2, 1};

TEST(EnpcRequest, ReaderTakesOnlyWellFormedRequests) {
    struct Case {
        const char* what;
        Bytes message;
        bool taken;
    };
    Bytes good = request('q', 0, 0);
    Bytes short_header(good.begin(), good.begin() + 13);
    // The header announces 21 data bytes, but 20 are left once the last one is dropped.
    Bytes cut = request('s', 0, 0x10, Bytes(21, 0));
    cut.pop_back();
    const Case cases[] = {
        {"query", good, true},
        {"upper-case set", request('S', 1, 2, {1, 2, 3}), true},
        {"star", request('*', 2, 0), true},
        {"set-like", request('i', 0, 0x10, Bytes(21, 0)), true},
        {"13 bytes", short_header, false},
        {"empty", {}, false},
        {"length beyond the bytes", request('q', 0, 0, {1, 2}, 3), false},
        {"length short of the bytes", request('q', 0, 0, {1, 2}, 1), false},
        {"data cut short", cut, false},
        {"unknown command", request('x', 0, 0), false},
        {"reply letter", request('Q' + 1, 0, 0), false},
        {"unknown type", request('q', 3, 0), false},
        {"too long", request('q', 0, 0, Bytes(ENPC_PRINTER_MAX + 1, 0)), false},
    };
    for (const Case& c : cases) {
        EnpcRequest r;
        EXPECT_EQ(enpc_read_request(c.message.data(), c.message.size(), &r), c.taken) << c.what;
    }
    EnpcRequest r;
    Bytes upper = request('S', 1, 0x0102, {7, 8, 9});
    ASSERT_TRUE(enpc_read_request(upper.data(), upper.size(), &r));
    // The upper-case letter arrives as lower case, so the code behind the reader has one form of
    // each command to handle.
    EXPECT_EQ(r.command, 's');
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.code, 0x0102);
    EXPECT_EQ(r.length, 3);
    EXPECT_EQ(r.data[0], 7);
}

TEST(EnpcAnswer, DeviceInformationFieldsAsLaidOut) {
    Reply r = answer(request('Q', 0, 0));
    ASSERT_EQ(r.bytes.size(), ENPC_HEADER + 62);
    // The request had 'Q' and 0x55 in byte 7. The answer carries the lower-case letter and a zero
    // there, so neither is simply copied back.
    EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + 10),
              (Bytes{'E', 'P', 'S', 'O', 'N', 'q', 0, 0, 0, 0}));
    EXPECT_EQ(r.result(), 0xE000);
    Bytes d = r.data();
    Bytes name(32, 0);
    // The name is "EP" and the last three MAC bytes in hex, followed by a zero byte and "NPC". The
    // count of 12 is explicit because the text has that zero in its middle.
    memcpy(name.data(), "EP0A1B2C\0NPC", 12);
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 32), name);
    // The last four bytes are the hardware version 2.5 and the software version 4.17 from
    // device().
    EXPECT_EQ(Bytes(d.begin() + 32, d.begin() + 40), (Bytes{0, 4, 0, 1, 2, 5, 4, 17}));
    EXPECT_EQ(Bytes(d.begin() + 40, d.begin() + 46), Bytes(MAC, MAC + 6));
    EXPECT_EQ(Bytes(d.begin() + 46, d.end()),
              (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 0x38, 0, 0, 0, 0, 0, 0, 3}));
}

TEST(EnpcAnswer, IpSettingsQueryFields) {
    Reply r = answer(request('q', 0, 0x10));
    EXPECT_EQ(r.result(), ENPC_DONE);
    // The 4 after the MAC and 0x80 is the DHCP switch, the same bit that a set request uses.
    // Address, mask and gateway follow from byte 9, as in the set request's data.
    Bytes want = {1, 0x00, 0x26, 0xAB, 0x0A, 0x1B, 0x2C, 0x80, 4,   192,  0,   2,
                  1, 255,  255,  255,  0,    192,  0,    2,    254, 0x80, 0x0F};
    EXPECT_EQ(r.data(), want);
    // A query must never ask the caller to change anything.
    EXPECT_FALSE(r.action.set_ip);
}

TEST(EnpcAnswer, FixedAnswersHaveTheirLengthsAndMarks) {
    struct Case {
        uint8_t type;
        uint16_t code;
        size_t length;
        uint16_t result;
    };
    // Type, code, expected data length and expected result. Codes that have no answer give 0xFFFF
    // and no data, but still a complete header.
    const Case cases[] = {
        {0, 1, 8, 0},      {0, 2, 14, 0},   {0, 3, 256, 0},       {0, 6, 32, 0},
        {0, 7, 28, 0},     {0, 8, 30, 0},   {0, 0x11, 317, 0},    {0, 0x19, 9, 0},
        {0, 0x40, 46, 0},  {0, 0x80, 8, 0}, {0, 0x100, 11, 0},    {0, 4, 0, 0xFFFF},
        {1, 0, 8, 0},      {1, 1, 7, 0},    {1, 2, 9, 0},         {1, 0x40, 13, 0},
        {1, 3, 0, 0xFFFF}, {2, 0x10, 1, 0}, {2, 0x11, 0, 0x00F0}, {2, 7, 0, 0xFFFF},
    };
    for (const Case& c : cases) {
        Reply r = answer(request('q', c.type, c.code));
        EXPECT_EQ(r.length(), c.length) << int(c.type) << "/" << c.code;
        EXPECT_EQ(r.result(), c.result) << int(c.type) << "/" << c.code;
    }
    EXPECT_EQ(answer(request('q', 0, 1)).data(), (Bytes{0, 0, 1, 0, 2, 0, 0xFF, 0xFF}));
    Bytes model = answer(request('q', 0, 0x11)).data();
    EXPECT_EQ(model[1], 2);
    // The string comparison relies on a zero byte after the name, so the field has to be
    // terminated inside the answer's data.
    EXPECT_STREQ(reinterpret_cast<const char*>(model.data() + 2), "Stylus C88-0A1B2C");
    Bytes six = answer(request('q', 0, 6)).data();
    EXPECT_EQ(Bytes(six.begin() + 6, six.end()), (Bytes{3, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0,
                                                        0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0}));
    // The same code as a set request is turned down with the password result, even though this
    // device has no password.
    EXPECT_EQ(answer(request('s', 0, 6)).result(), ENPC_WRONG_PASSWORD);
    Bytes epson = answer(request('q', 1, 0x40)).data();
    // The length of 6 is given so that the zero byte after the text is compared too.
    EXPECT_EQ(std::string(epson.begin(), epson.begin() + 6), std::string("EPSON\0", 6));
}

TEST(EnpcAnswer, PrinterIdentityRecords) {
    EnpcDevice d = device();
    std::string id = d.device_id, model = d.model;
    Bytes zero = answer(request('q', 2, 0)).data();
    // Five lead bytes, the ID, the model and a closing zero: 5 + 25 + 10 + 1 = 41. The last lead
    // byte is the ID's length plus two, here 27.
    ASSERT_EQ(zero.size(), 5 + id.size() + model.size() + 1);
    EXPECT_EQ(Bytes(zero.begin(), zero.begin() + 5),
              (Bytes{1, 0, 0, 0, static_cast<uint8_t>(id.size() + 2)}));
    EXPECT_EQ(std::string(zero.begin() + 5, zero.begin() + 5 + id.size()), id);
    EXPECT_EQ(std::string(zero.begin() + 5 + id.size(), zero.end()), model + '\0');

    Bytes one = answer(request('q', 2, 1)).data();
    // This record starts with the MAC and has no closing zero: 12 + 25 + 10 = 47 bytes.
    ASSERT_EQ(one.size(), 12 + id.size() + model.size());
    EXPECT_EQ(Bytes(one.begin(), one.begin() + 6), Bytes(MAC, MAC + 6));
    EXPECT_EQ(Bytes(one.begin() + 6, one.begin() + 12),
              (Bytes{4, 0, 1, 0, 0, static_cast<uint8_t>(id.size() + 2)}));

    // A device ID longer than the answer buffer is cut to fit.
    std::string huge(2000, 'X');
    d.device_id = huge.c_str();
    EXPECT_LE(answer(request('q', 2, 0), {"", false}, d).length(), ENPC_PRINTER_MAX);
    EXPECT_LE(answer(request('q', 2, 1), {"", false}, d).length(), ENPC_PRINTER_MAX);
    // The oversized ID is still set here. A first data byte of 0 asks for the identity, while the
    // status requests below send 1.
    d.card_mode = 2;
    Reply status = answer(request('q', 2, 0x13, {0, 0, 0}), {"", false}, d);
    EXPECT_EQ(status.result(), ENPC_DONE);
    EXPECT_EQ(status.length(), ENPC_PRINTER_MAX); // the ID cut to fit behind the lead byte
    EXPECT_EQ(status.data()[1], '@');
    // The status request: "A", the length and the status, when it could be read.
    EXPECT_EQ(answer(request('q', 2, 0x11, {1, 0, 0}), {"", false}, d).result(),
              ENPC_NO_PRINTER_DATA);
    const std::string st = "@BDC ST2\r\n\x06\x00ST:04;";
    // The device holds only a pointer into `st` and a separate length, so `st` has to live as long
    // as `d` is used.
    d.status = reinterpret_cast<const uint8_t*>(st.data());
    d.status_length = int(st.size());
    for (uint16_t code : {0x11, 0x12, 0x13}) {
        Reply r = answer(request('q', 2, code, {1, 0, 0}), {"", false}, d);
        // Code 0x13 puts one zero byte in front of the record that the other two codes send alone.
        size_t lead = code == 0x13 ? 1 : 0;
        Bytes head =
            lead ? Bytes{0, 'A', 0, uint8_t(st.size())} : Bytes{'A', 0, uint8_t(st.size())};
        ASSERT_EQ(r.result(), ENPC_DONE) << code;
        ASSERT_EQ(r.length(), lead + 3 + st.size()) << code;
        Bytes data = r.data();
        EXPECT_EQ(Bytes(data.begin(), data.begin() + head.size()), head) << code;
        EXPECT_EQ(std::string(data.begin() + head.size(), data.end()), st) << code;
    }
    // The status can be read now, so these two are turned down for their parameters alone: the
    // third byte must be 0 and the first must be 1.
    EXPECT_EQ(answer(request('q', 2, 0x11, {1, 0, 1}), {"", false}, d).result(),
              ENPC_NO_PRINTER_DATA);
    EXPECT_EQ(answer(request('q', 2, 0x11, {2, 0, 0}), {"", false}, d).result(),
              ENPC_NO_PRINTER_DATA);
    d.status_length = -1; // the printer's status could not be read
    EXPECT_EQ(answer(request('q', 2, 0x11, {1, 0, 0}), {"", false}, d).result(),
              ENPC_NO_PRINTER_DATA);
    Bytes wants = request('q', 2, 0x12, {1, 0, 0});
    EnpcRequest parsed;
    ASSERT_TRUE(enpc_read_request(wants.data(), wants.size(), &parsed));
    // Tells from the parsed request alone whether the printer's status is needed, so it can be
    // asked before an answer is built.
    EXPECT_TRUE(enpc_wants_status(parsed));
}

TEST(EnpcSet, IpSettingsNeedThePasswordWhenOneIsSet) {
    // Flag 0x80 says that the addresses are to be taken, and switch 0x02 turns BOOTP on.
    Bytes data = ip_set(MAC, 0x80, 0x02, NEW_ADDRESSES);
    for (char letter : {'s', 'i'}) {
        // With a password set and the access flag off, the request is refused: no data in the
        // answer and no action for the caller. The same request passes below once the flag is on,
        // or when the device has no password.
        Reply refused = answer(request(letter, 0, 0x10, data), {"secret", false});
        EXPECT_EQ(refused.result(), ENPC_REFUSED) << letter;
        EXPECT_EQ(refused.length(), 0u);
        EXPECT_FALSE(refused.action.set_ip);

        Reply open = answer(request(letter, 0, 0x10, data), {"secret", true});
        EXPECT_EQ(open.result(), ENPC_DONE);
        EXPECT_TRUE(open.action.set_ip);

        Reply free = answer(request(letter, 0, 0x10, data));
        EXPECT_EQ(free.result(), ENPC_DONE);
        ASSERT_TRUE(free.action.addresses);
        EXPECT_TRUE(free.action.bootp);
        EXPECT_FALSE(free.action.dhcp);
        EXPECT_EQ(Bytes(free.action.ip, free.action.ip + 4), (Bytes{192, 0, 2, 9}));
        Bytes d = free.data();
        EXPECT_EQ(d[0], 0);
        // The answer repeats the switches at byte 8 and the new addresses from byte 9, at the
        // places the request had them.
        EXPECT_EQ(d[8], 2);
        EXPECT_EQ(Bytes(d.begin() + 9, d.begin() + 21), NEW_ADDRESSES);
    }
}

TEST(EnpcSet, IpSettingsChecks) {
    // Bit 7 clear: only the switches change.
    Reply switches = answer(request('s', 0, 0x10, ip_set(MAC, 0, 0x04, NEW_ADDRESSES)));
    EXPECT_TRUE(switches.action.set_ip);
    // The request does carry addresses, but without flag 0x80 the caller must not use them. Switch
    // 0x04 still turns DHCP on, and the first answer byte is 1 instead of 0.
    EXPECT_FALSE(switches.action.addresses);
    EXPECT_TRUE(switches.action.dhcp);
    EXPECT_EQ(switches.data()[0], 1);
    // A set request names its target by MAC, and one for another device must not change this one.
    const uint8_t other[6] = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(answer(request('s', 0, 0x10, ip_set(other, 0x80, 0, NEW_ADDRESSES))).result(),
              ENPC_REFUSED);
    EXPECT_EQ(answer(request('s', 0, 0x10, ip_set(MAC, 0x80, 0, {224, 0, 0, 1}))).result(),
              ENPC_REFUSED);
    Bytes short_data = ip_set(MAC, 0x80, 0, NEW_ADDRESSES);
    // One byte below the 21 that three addresses need. request() writes the shortened length into
    // the header, so the reader takes the message and the refusal comes from the answer step.
    short_data.resize(20);
    Reply cut = answer(request('s', 0, 0x10, short_data));
    EXPECT_EQ(cut.result(), ENPC_REFUSED);
    EXPECT_FALSE(cut.action.set_ip);
}

TEST(EnpcSet, PasswordRequest) {
    // Only the case of the last letter differs. A failed comparison must leave the operation at
    // none, so that the caller neither restarts nor opens the window.
    Reply wrong = answer(request('s', 0, 0x100, password_data(0xFF, "secreT")), {"secret", false});
    EXPECT_EQ(wrong.result(), ENPC_WRONG_PASSWORD);
    EXPECT_EQ(wrong.action.password_op, ENPC_PW_NONE);
    Reply prefix = answer(request('s', 0, 0x100, password_data(0xFF, "secre")), {"secret", false});
    EXPECT_EQ(prefix.result(), ENPC_WRONG_PASSWORD);

    // With the right password, sub-command 0xFF asks for a restart. The answer is the MAC followed
    // by five zero bytes, so the password is not sent back.
    Reply restart =
        answer(request('s', 0, 0x100, password_data(0xFF, "secret")), {"secret", false});
    EXPECT_EQ(restart.result(), ENPC_DONE);
    EXPECT_EQ(restart.action.password_op, ENPC_PW_RESTART);
    Bytes want(11, 0);
    memcpy(want.data(), MAC, 6);
    EXPECT_EQ(restart.data(), want);

    Reply window =
        answer(request('i', 0, 0x100, password_data(0xF0, "secret", 500)), {"secret", false});
    EXPECT_EQ(window.action.password_op, ENPC_PW_OPEN_WINDOW);
    // The 500 units asked for are more than allowed and are cut to ENPC_WINDOW_MAX instead of
    // being refused.
    EXPECT_EQ(window.action.window_units, ENPC_WINDOW_MAX);

    // Sub-command 1 stores a new password. The device has none here, so there is no old one to
    // match.
    Reply store = answer(request('s', 0, 0x100, password_data(1, "new")));
    EXPECT_EQ(store.action.password_op, ENPC_PW_STORE);
    EXPECT_TRUE(store.action.store_password);
    EXPECT_STREQ(store.action.password, "new");
    // Seventy characters: not stored, the restart follows all the same.
    Reply longer = answer(request('s', 0, 0x100, password_data(1, std::string(70, 'p'))));
    EXPECT_EQ(longer.action.password_op, ENPC_PW_STORE);
    // The operation is the same as for a stored password, so a caller has to look at
    // store_password before it uses the text.
    EXPECT_FALSE(longer.action.store_password);
    // A password length beyond the data is refused.
    Bytes cut = password_data(1, "abc");
    // The password's own length still says 3 with two letters left, while the message header,
    // built afterwards, is consistent. The reader lets it through and the inner length check must
    // catch it.
    cut.pop_back();
    EXPECT_EQ(answer(request('s', 0, 0x100, cut)).result(), ENPC_REFUSED);
}

// Equal means the same length and the same bytes. A null device password counts as an empty one.
// The last case has a zero byte as its seventh character, which a comparison of C strings would
// overlook.
TEST(EnpcPassword, ComparesLengthAndEveryByte) {
    struct Case {
        const char* device;
        std::string given;
        bool equal;
    };
    const Case cases[] = {
        {"secret", "secret", true},
        {"secret", "secreT", false},
        {"secret", "secre", false},
        {"secret", "secrets", false},
        {"", "", true},
        {"", "x", false},
        {nullptr, "", true},
        {"secret", std::string("secret\0", 7), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(enpc_password_equal(c.device, reinterpret_cast<const uint8_t*>(c.given.data()),
                                      c.given.size()),
                  c.equal)
            << (c.device ? c.device : "(null)") << " / " << c.given;
}

TEST(EnpcSubnet, SourceAgainstTheDeviceSubnet) {
    const uint8_t ip[4] = {192, 168, 1, 10}, mask[4] = {255, 255, 255, 0};
    const uint8_t near[4] = {192, 168, 1, 77}, far[4] = {192, 168, 2, 7};
    EXPECT_TRUE(enpc_same_subnet(near, ip, mask));
    EXPECT_FALSE(enpc_same_subnet(far, ip, mask));
}

} // namespace
