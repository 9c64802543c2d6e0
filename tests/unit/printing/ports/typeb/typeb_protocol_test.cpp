// The Type-B card's byte protocol: the card's answers to the printer's requests (the
// identification record byte for byte), operator-command answers as they arrive, and a table
// of malformed answers that must never be taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printing/ports/typeb/typeb_port.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compares the bytes exchanged with the printer against literal byte lists, in both directions.
// Requests go through answer_to, which returns just the bytes typeb_request_answer wrote, so a
// comparison also proves the length. Operator-command answers are built by data_answer and pushed
// in pieces through a fresh TypeBAnswer by feed, which returns a snapshot as Fed. The tests share
// no state.
Bytes answer_to(uint8_t request, const TypeBFrame& frame, int* effect) {
    uint8_t out[TYPEB_FRAME_DATA_MAX + 8];
    size_t n = typeb_request_answer(request, &frame, out, sizeof out, effect);
    return Bytes(out, out + n);
}

TEST(TypeBRequests, IdentificationRecordIsTheCardsNameAndStatus) {
    TypeBFrame frame;
    int effect = -1;
    Bytes got = answer_to(0x02, frame, &effect);
    const std::string text = "LOCALTALK-9,ETHER-0(NETW-0,APPLE-0,LPD-0,LANM-0),D4,GDI,RP300ma";
    // Framing is a first byte, a 16-bit length with the low byte first, the text and a closing
    // byte: 3 + 63 + 1 = 67. Changing the text means changing the 63 here and the 67 below.
    Bytes want = {0x82, 63, 0x00};
    want.insert(want.end(), text.begin(), text.end());
    want.push_back(0x22);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.size(), 67u);
    EXPECT_EQ(effect, REQ_EFFECT_NONE);
}

TEST(TypeBRequests, FixedAnswersAndTheirEffects) {
    TypeBFrame frame;
    // Only the first data byte is set, yet the 0x15 answer is expected to carry 01 00 00, so a new
    // TypeBFrame must start with zeroed data.
    frame.data[0] = 0x01;
    frame.length = 3;
    struct Case {
        uint8_t request;
        Bytes answer;
        int effect;
    };
    const Case cases[] = {
        {0x01, {0x91, 0x00, 0x00, 0x31}, REQ_EFFECT_NONE},
        {0x14, {0x94, 0x00, 0x00, 0x34}, REQ_EFFECT_ANSWER_READY},
        {0x15, {0x95, 0x03, 0x00, 0x01, 0x00, 0x00, 0x35}, REQ_EFFECT_FRAME_TAKEN},
        {0x33, {0xF3}, REQ_EFFECT_NONE},
        {0x00, {0xC0}, REQ_EFFECT_NONE},
        {0xFF, {0xFF}, REQ_EFFECT_NONE},
    };
    for (const Case& c : cases) {
        int effect = -1;
        EXPECT_EQ(answer_to(c.request, frame, &effect), c.answer) << int(c.request);
        EXPECT_EQ(effect, c.effect) << int(c.request);
    }
}

TEST(TypeBRequests, FrameLongerThanItsStorageIsCut) {
    TypeBFrame frame;
    // The length field claims far more than the data array holds. The answer must clamp it in both
    // the copy and the announced length; the 4 extra bytes are the first byte, two length bytes
    // and the closing 0x35.
    frame.length = 0xFFFF;
    uint8_t out[TYPEB_FRAME_DATA_MAX + 8];
    size_t n = typeb_frame_bytes(&frame, out, sizeof out);
    EXPECT_EQ(n, TYPEB_FRAME_DATA_MAX + 4);
    EXPECT_EQ(out[1], TYPEB_FRAME_DATA_MAX);
    EXPECT_EQ(out[n - 1], 0x35);
    EXPECT_EQ(typeb_frame_bytes(&frame, out, 10), 0u); // no room: nothing written
}

struct Fed {
    int state;
    uint8_t status;
    // Number of data bytes a caller may take. It is 0 for an answer that is unfinished or unfit,
    // even if data bytes came in.
    size_t usable;
    bool overflow;
};

Fed feed(const Bytes& bytes, size_t piece) {
    TypeBAnswer a;
    size_t at = 0;
    // The loop moves on by what the reader consumed, not by what was offered. It ends only if each
    // call on an unfinished answer takes at least one byte, and piece must not be 0. Empty input
    // skips the loop and reports the initial state.
    while (at < bytes.size() && a.state != ANSWER_COMPLETE) {
        size_t n = std::min(piece, bytes.size() - at);
        at += typeb_answer_feed(&a, bytes.data() + at, n);
    }
    return Fed{a.state, a.status, typeb_answer_usable(&a), a.overflow};
}

Bytes data_answer(size_t announced, size_t sent, uint8_t status) {
    Bytes b = {0x80, uint8_t(announced & 0xFF), uint8_t(announced >> 8)};
    for (size_t k = 0; k < sent; ++k)
        b.push_back(uint8_t('a' + k % 26));
    // The status byte follows only when all announced data was sent. data_answer(10, 4, 0x20)
    // therefore gives 3 + 4 = 7 bytes and leaves the reader waiting for data.
    if (sent == announced) b.push_back(status);
    return b;
}

TEST(TypeBAnswers, WellFormedAnswersInAnyPieces) {
    // The nine-byte answer is cut differently each time: size 1 splits the two length bytes, size
    // 5 ends inside the data and size 1000 delivers it whole. The result must not depend on the
    // cut.
    for (size_t piece : {1u, 2u, 5u, 1000u}) {
        Fed f = feed(data_answer(5, 5, 0x20), piece);
        EXPECT_EQ(f.state, ANSWER_COMPLETE);
        EXPECT_EQ(f.status, 0x20);
        EXPECT_EQ(f.usable, 5u);
        f = feed(data_answer(0, 0, 0x42), piece); // '@' with its low bits
        EXPECT_EQ(f.status, 0x40);
        EXPECT_EQ(f.usable, 0u);
        f = feed({0xE0}, piece); // status only: the mode-1 card
        EXPECT_EQ(f.state, ANSWER_COMPLETE);
        EXPECT_EQ(f.status, 0xE0);
    }
}

TEST(TypeBAnswers, TakesOnlyItsOwnBytes) {
    TypeBAnswer a;
    // Five bytes form the answer: 0x80, the length 1 and 0, 'a' and the status. The return value
    // is 5, not 6, so the caller knows where the next message begins.
    Bytes two = data_answer(1, 1, 0x20);
    two.push_back(0x80); // the start of something else
    EXPECT_EQ(typeb_answer_feed(&a, two.data(), two.size()), two.size() - 1);
    EXPECT_EQ(a.state, ANSWER_COMPLETE);
}

// Malformed or unusable card messages: none of them hands data to the caller.
TEST(TypeBAnswers, MalformedMessagesAreNeverTaken) {
    struct Case {
        const char* what;
        Bytes bytes;
        int state;
    };
    // ANSWER_COMPLETE only says that the framing ended. The first three cases get there and still
    // yield nothing, because of their status or their size. The noise bytes all have the top bit
    // clear, and none of them starts an answer.
    const Case cases[] = {
        {"busy answer with data", data_answer(3, 3, 0x60), ANSWER_COMPLETE},
        {"error status with data", data_answer(3, 3, 0xA0), ANSWER_COMPLETE},
        {"more data than the card may send", data_answer(600, 600, 0x20), ANSWER_COMPLETE},
        {"largest announced length", data_answer(0xFFFF, 700, 0x20), ANSWER_DATA},
        {"cut in the data", data_answer(10, 4, 0x20), ANSWER_DATA},
        {"cut in the length", {0x81, 0x05}, ANSWER_LENGTH_HIGH},
        {"only noise", {0x00, 0x20, 0x7F}, ANSWER_WAIT_FIRST},
        {"nothing", {}, ANSWER_WAIT_FIRST},
    };
    for (const Case& c : cases) {
        Fed f = feed(c.bytes, 7);
        EXPECT_EQ(f.usable, 0u) << c.what;
        EXPECT_EQ(f.state, c.state) << c.what;
    }
    // An oversized answer is still read through to its status byte, so the reader stays in step
    // with the stream; the flag tells that data was lost.
    EXPECT_TRUE(feed(data_answer(600, 600, 0x20), 64).overflow);
}

} // namespace
