// The ThinPrint wire records: command header, packet header, job information block and the
// decompression bounds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "printing/protocols/thinprint.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The number is copied without a terminator into a zeroed header and cut at TP_COMMAND_OFFSET
// bytes, so a long text cannot run into the command that follows it.
TpCommandHeader read_header(const std::string& number, uint32_t command) {
    uint8_t header[TP_HEADER_SIZE] = {};
    memcpy(header, number.data(), std::min(number.size(), TP_COMMAND_OFFSET));
    // The command goes out lowest byte first: 0x12345678 becomes 78 56 34 12.
    for (int k = 0; k < 4; ++k)
        header[TP_COMMAND_OFFSET + k] = static_cast<uint8_t>(command >> (8 * k));
    return tp_read_command(header);
}

// The expected printer is zero-based: a leading number from 1 to 8 gives 0 to 7, and every other
// text gives 0. Leading zeros are skipped and reading stops at the first character that is no
// digit, so "00002x" gives 1, while "12" and "000010" are out of range and give 0.
TEST(ThinPrintHeader, PrinterNumberAndCommand) {
    const struct {
        std::string number;
        int printer;
    } cases[] = {
        {"1", 0},
        {"8", 7},
        {"5", 4},
        {"9", 0},
        {"0", 0},
        {"12", 0},
        {"", 0},
        {"3abc", 2},
        {"0003", 2},
        {"00002", 1},
        {"000002", 1},
        {"00000008", 7},
        {"00009", 0},
        {"000000", 0},
        {"000010", 0},
        {"00002x", 1},
        {"99999999", 0},
        {"x2", 0},
        {"-3", 0},
        {std::string(24, '7'), 0},
        {std::string(23, '0') + "8", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_header(c.number, 7).printer, c.printer) << c.number;
    EXPECT_EQ(read_header("1", 13).command, 13u);
    EXPECT_EQ(read_header("1", 0x12345678).command, 0x12345678u);
}

// The length is read from bytes 2 to 5, lowest byte first. 32632 is the largest value accepted;
// 0x80000000 and above must give -1 too, and not slip through as negative numbers in a signed
// comparison.
TEST(ThinPrintHeader, PacketLengthUpToOneBlock) {
    const struct {
        uint32_t length;
        int32_t expected;
    } cases[] = {{0, 0}, {1, 1}, {32632, 32632}, {32633, -1}, {0x80000000u, -1}, {0xFFFFFFFFu, -1}};
    for (const auto& c : cases) {
        // The bytes around the length are not zero, so a read at the wrong offset gives a wrong
        // value even for length 0.
        uint8_t header[TP_PACKET_HEADER_SIZE] = {0xAA, 0xBB, 0, 0, 0, 0, 0xCC, 0xDD, 0xEE, 0xFF};
        for (int k = 0; k < 4; ++k)
            header[2 + k] = static_cast<uint8_t>(c.length >> (8 * k));
        EXPECT_EQ(tp_packet_length(header), c.expected) << c.length;
    }
}

// A job information block as a client builds it.
Bytes info_block(const std::string& user, const std::string& name, const std::string& host,
                 uint16_t refused = 0) {
    // The third text goes into no field that the tests look at, but it has an offset word like the
    // others.
    std::string texts[4] = {user, name, "unused", host};
    // The first 12 bytes are six 16-bit words: the total length, the refused flag and four text
    // offsets.
    Bytes block(12, 0);
    uint16_t offsets[4];
    for (int k = 0; k < 4; ++k) {
        // The offset is noted before its text is appended, and it counts from the start of the
        // block. For "bob", "job" and "host" the offsets are 12, 16, 20 and 27, and the block ends
        // at 32.
        offsets[k] = static_cast<uint16_t>(block.size());
        block.insert(block.end(), texts[k].begin(), texts[k].end());
        block.push_back(0);
    }
    auto put = [&](size_t at, size_t v) {
        block[at] = static_cast<uint8_t>(v);
        block[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    // The total length is known only after all texts are in, so the header words are filled last.
    put(0, block.size());
    put(2, refused);
    for (int k = 0; k < 4; ++k)
        put(4 + 2 * k, offsets[k]);
    return block;
}

// Overwrites a 16-bit word in place, lowest byte first. Both bytes must already exist, as the
// block is not grown.
void put16(Bytes& b, size_t at, size_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(ThinPrintJobInfo, TakesTheTextsAtTheirOffsets) {
    Bytes block = info_block("alice", "report.pdf", "ws17");
    TpJobInfo info;
    ASSERT_TRUE(tp_job_info_parse(block.data(), block.size(), &info));
    EXPECT_FALSE(info.refused);
    EXPECT_STREQ(info.user, "alice");
    EXPECT_STREQ(info.name, "report.pdf");
    EXPECT_STREQ(info.host, "ws17");
    // The same info is parsed into again, so the flag and the user left by the first block must be
    // replaced, the user by an empty text.
    block = info_block("", "", "", 1);
    ASSERT_TRUE(tp_job_info_parse(block.data(), block.size(), &info));
    EXPECT_TRUE(info.refused);
    EXPECT_STREQ(info.user, "");
}

// Each case breaks one rule of a block that is otherwise well formed, and the parser must answer
// false for it.
TEST(ThinPrintJobInfo, RefusesBlocksThatDoNotHoldTogether) {
    const Bytes good = info_block("bob", "job", "host");
    const size_t n = good.size();
    struct Case {
        const char* what;
        Bytes block;
        size_t length;
    };
    std::vector<Case> cases;
    // Works on a copy, so a change made for one case never reaches the next.
    auto with = [&](size_t at, size_t value) {
        Bytes b = good;
        put16(b, at, value);
        return b;
    };
    // The length word and the length passed in agree here, so only the minimum of 12 header bytes
    // can refuse the block.
    cases.push_back({"length word 11", with(0, 11), 11});
    cases.push_back({"length word 0", with(0, 0), 0});
    cases.push_back({"length word above the block", with(0, n + 1), n});
    cases.push_back({"length word below the block", with(0, n - 1), n});
    cases.push_back({"user offset at the end", with(4, n), n});
    cases.push_back({"name offset past the end", with(6, 0xFFFF), n});
    // This word belongs to the text "unused". A bad offset refuses the block even there.
    cases.push_back({"fourth offset past the end", with(8, n + 3), n});
    cases.push_back({"host offset at the end", with(10, n), n});
    // Length and offsets stay valid; only the NUL that ends the host is lost, so reading that text
    // would run past the block.
    Bytes open_end = good;
    open_end.back() = 'x';
    cases.push_back({"last text not terminated", open_end, n});
    // Offset 12 equals the length 12, which leaves no byte even for the NUL of an empty text.
    Bytes header_only(12, 0);
    put16(header_only, 0, 12);
    for (int k = 0; k < 4; ++k)
        put16(header_only, 4 + 2 * k, 12);
    cases.push_back({"offsets at the end of a bare header", header_only, 12});
    for (const Case& c : cases) {
        TpJobInfo info;
        EXPECT_FALSE(tp_job_info_parse(c.block.data(), c.length, &info)) << c.what;
    }
    // The smallest block that holds together: every text is the NUL at offset 12.
    Bytes smallest(13, 0);
    put16(smallest, 0, 13);
    for (int k = 0; k < 4; ++k)
        put16(smallest, 4 + 2 * k, 12);
    TpJobInfo info;
    EXPECT_TRUE(tp_job_info_parse(smallest.data(), smallest.size(), &info));
}

// Hides zlib's function of the same name within this namespace, hence the :: on the call inside.
// zlib takes size as the room available and gives it back as the bytes used, to which the vector
// is then cut.
Bytes compress(const Bytes& raw) {
    uLongf size = compressBound(raw.size());
    Bytes out(size);
    EXPECT_EQ(::compress(out.data(), &size, raw.data(), raw.size()), Z_OK);
    out.resize(size);
    return out;
}

// A result of exactly TP_BLOCK_SIZE bytes fits; one byte more must fail with -1 and not return a
// shortened block.
TEST(ThinPrintDecompress, FitsOneBlockOrFails) {
    Bytes block(TP_BLOCK_SIZE + 64, 0xEE); // room beyond the block shows a write past it
    const struct {
        size_t raw;
        int32_t expected;
    } cases[] = {{1, 1},
                 {1000, 1000},
                 {TP_BLOCK_SIZE, TP_BLOCK_SIZE},
                 {TP_BLOCK_SIZE + 1, -1},
                 {200000, -1}};
    for (const auto& c : cases) {
        Bytes raw(c.raw);
        // The values depend on the position and repeat only after 256 bytes, so shifted output is
        // noticed.
        for (size_t k = 0; k < raw.size(); ++k)
            raw[k] = static_cast<uint8_t>(k * 7);
        Bytes z = compress(raw);
        // Wipes the output of the round before, which could otherwise pass for this round's
        // result.
        std::fill(block.begin(), block.end(), 0xEE);
        int32_t got =
            tp_decompress(block.data(), TP_BLOCK_SIZE, z.data(), static_cast<int32_t>(z.size()));
        EXPECT_EQ(got, c.expected) << c.raw;
        if (got > 0) {
            EXPECT_EQ(memcmp(block.data(), raw.data(), raw.size()), 0);
        }
        // The bytes behind the block must be untouched after failures as well, since the oversized
        // cases are the ones that could write there.
        for (size_t k = TP_BLOCK_SIZE; k < block.size(); ++k)
            ASSERT_EQ(block[k], 0xEE) << c.raw;
    }
}

TEST(ThinPrintDecompress, BrokenDataFails) {
    Bytes raw(5000, 'a');
    Bytes z = compress(raw);
    Bytes out(TP_BLOCK_SIZE);
    const int32_t size = static_cast<int32_t>(z.size());
    EXPECT_EQ(tp_decompress(out.data(), TP_BLOCK_SIZE, z.data(), size / 2), -1); // cut short
    // Inverts one byte in the middle while the length stays right, so the damage can only be found
    // in the data itself.
    Bytes flipped = z;
    flipped[size / 2] ^= 0xFF;
    EXPECT_EQ(tp_decompress(out.data(), TP_BLOCK_SIZE, flipped.data(), size), -1);
    // The low four bits of the first byte, 't' or 0x74, are not the 8 that a zlib header has
    // there, so the stream fails at its start.
    const uint8_t junk[] = "this is no zlib stream";
    EXPECT_EQ(tp_decompress(out.data(), TP_BLOCK_SIZE, junk, sizeof junk), -1);
    EXPECT_EQ(tp_decompress(out.data(), TP_BLOCK_SIZE, z.data(), 0), -1);
}

} // namespace
