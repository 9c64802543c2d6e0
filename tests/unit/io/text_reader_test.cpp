// Text readers over scripted chunks: line ends split across chunks, folding, limits, words,
// tokens, numbers and reply codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_source.h"

namespace {

// Feeds the text readers input cut into scripted chunks, so that line ends, words and search texts
// fall across chunk borders. FakeStream wraps such a script in a Stream, while the reply code
// tests hand a FakeSource session straight to the reader. Readers share the position in the
// stream: each starts where the one before stopped, so many tests check the next read to prove how
// much was consumed. Tables of cases run through one test body each, and the remaining tests cover
// limits and single characters.
struct LineCase {
    // Becomes part of the test's name, for which GoogleTest wants unique names of letters, digits
    // and underscores.
    const char* name;
    std::vector<std::string> chunks;
    // With 1 only CR LF ends a line: a bare LF is data and a CR without its LF fails the read.
    // With 0 a CR, an LF or the pair each end one line.
    int crlf_only;
    // With 1 a line that starts with a blank is joined to the line before it, and the line end and
    // that blank are dropped. It has an effect only together with crlf_only.
    int fold;
    std::vector<std::string> lines; // expected lines, then the read fails
};

class ReadLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadLine, ReturnsExpectedLines) {
    const LineCase& c = GetParam();
    FakeStream fs(c.chunks, c.crlf_only);
    char buf[128];
    for (const std::string& want : c.lines) {
        ASSERT_NE(stream_read_line(&fs.st, buf, sizeof buf, c.fold), nullptr) << want;
        EXPECT_EQ(want, buf);
    }
    // An unfinished last line is not handed out: "half a li" gives a failed read, just like empty
    // input.
    EXPECT_EQ(stream_read_line(&fs.st, buf, sizeof buf, c.fold), nullptr);
    EXPECT_TRUE(fs.st.ended);
}

// In the first case the LF that opens the second chunk belongs to the CR before it and must not
// yield an empty line. In FoldedHeaderAcrossChunks the end of the first line is settled only by
// the blank that opens the third chunk.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLine,
    ::testing::Values(
        LineCase{"CrAtChunkEndLfAtNext", {"one\r", "\ntwo\r\n"}, 0, 0, {"one", "two"}},
        LineCase{"CrAtChunkEndLfAtNextCrlfOnly", {"one\r", "\ntwo\r\n"}, 1, 0, {"one", "two"}},
        LineCase{"BareLfAndBareCrEndLines", {"a\nb\rc\r\n"}, 0, 0, {"a", "b", "c"}},
        LineCase{"BareLfIsDataWhenCrlfOnly", {"a\nb\r\n"}, 1, 0, {"a\nb"}},
        LineCase{
            "FoldedHeaderJoined", {"Subject: one\r\n\ttwo\r\n\r\n"}, 1, 1, {"Subject: onetwo", ""}},
        LineCase{"FoldedHeaderAcrossChunks",
                 {"Subject: one\r", "\n", " two\r\nX: 1\r\n"},
                 1,
                 1,
                 {"Subject: onetwo", "X: 1"}},
        LineCase{"FoldIgnoredWithoutCrlfOnly",
                 {"Subject: one\r\n\ttwo\r\n\r\n"},
                 0,
                 1,
                 {"Subject: one", "\ttwo", ""}},
        LineCase{"NoFoldKeepsLines", {"A: 1\r\n B\r\n"}, 1, 0, {"A: 1", " B"}},
        LineCase{"PeerClosesMidLine", {"complete\r\nhalf a li"}, 0, 0, {"complete"}},
        LineCase{"EmptyInput", {}, 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadLineFailures, CrWithoutLfFailsWhenCrlfOnly) {
    FakeStream fs({"abc\rdef\r\n"}, 1);
    char buf[32];
    EXPECT_EQ(stream_read_line(&fs.st, buf, sizeof buf, 0), nullptr);
}

TEST(ReadLineLimits, LongLineIsCutAndRestConsumed) {
    std::string line(5000, 'x');
    // Marks the start of the line, to show that the cut keeps the head and not the tail.
    line[0] = 'A';
    // The 5,000 bytes arrive in uneven pieces, the next line after them.
    FakeStream fs(
        {line.substr(0, 1500), line.substr(1500, 2000), line.substr(3500) + "\r\nnext\r\n"});
    char buf[256];
    ASSERT_NE(stream_read_line(&fs.st, buf, sizeof buf, 0), nullptr);
    // One of the 256 bytes is kept for the terminator; the other 4745 characters of the line are
    // read and dropped.
    EXPECT_EQ(strlen(buf), 255u);
    EXPECT_EQ(buf[0], 'A');
    ASSERT_NE(stream_read_line(&fs.st, buf, sizeof buf, 0), nullptr);
    EXPECT_STREQ(buf, "next");
    // Dropped bytes count as consumed too: 5000 of text, 2 for its line end and 6 for "next" with
    // its own, 5008 in all.
    EXPECT_EQ(fs.st.consumed, 5000 + 2 + 6);
}

TEST(ReadLineLimits, NulBytesAreDataAndBufferStaysTerminated) {
    std::string in("a\0b\r\n", 5);
    FakeStream fs({in});
    char buf[8];
    // With the buffer prefilled, the terminator checked below can only come from the reader.
    memset(buf, 'Z', sizeof buf);
    ASSERT_NE(stream_read_line(&fs.st, buf, sizeof buf, 0), nullptr);
    EXPECT_EQ(0, memcmp(buf, "a\0b\0", 4));
}

TEST(SkipLine, ConsumesThroughLineEnd) {
    FakeStream fs({"skip me\r", "\nkeep\r\n"}, 1);
    EXPECT_TRUE(stream_skip_line(&fs.st, 0));
    char buf[16];
    ASSERT_NE(stream_read_line(&fs.st, buf, sizeof buf, 0), nullptr);
    EXPECT_STREQ(buf, "keep");
    EXPECT_FALSE(stream_skip_line(&fs.st, 0));
}

struct WordCase {
    const char* name;
    std::vector<std::string> chunks;
    // With 1 the rest of the line is read as one word: a leading colon and blanks are skipped,
    // blanks inside are kept and those at the end trimmed.
    int rest;
    std::vector<std::string> words;
};

class ReadWord : public ::testing::TestWithParam<WordCase> {};

TEST_P(ReadWord, SplitsAtBlanksAndStopsAtLineEnd) {
    const WordCase& c = GetParam();
    FakeStream fs(c.chunks, 1);
    char buf[64];
    for (const std::string& want : c.words) {
        ASSERT_TRUE(stream_read_word(&fs.st, buf, sizeof buf, c.rest)) << want;
        EXPECT_EQ(want, buf);
    }
    // The line end is a stop, not a blank: in the first case "Host: x" is still unread and the
    // call fails all the same.
    EXPECT_FALSE(stream_read_word(&fs.st, buf, sizeof buf, c.rest));
}

// A continuation line is joined differently from a folded line: only the CR LF goes, so the blank
// before it and the tab after it both stay in the word. End of input completes a word, whereas it
// discards a line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWord,
    ::testing::Values(WordCase{"WordsAcrossChunks",
                               {"GET /ind", "ex.html HT", "TP/1.1\r\nHost: x\r\n"},
                               0,
                               {"GET", "/index.html", "HTTP/1.1"}},
                      WordCase{"RestTrimsAndJoinsContinuation",
                               {"Host:  example.org \r\n\tmore  \r\nNext: 1\r\n"},
                               1,
                               {"Host:  example.org \tmore"}},
                      WordCase{"RestSkipsLeadingColon", {": value  \t\r\nX: y\r\n"}, 1, {"value"}},
                      WordCase{"EndOfInputAfterWord", {"last"}, 0, {"last"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadWordLimits, LongWordCutRestConsumed) {
    FakeStream fs({std::string(100, 'w') + " tail\r\n"}, 1);
    char buf[10];
    ASSERT_TRUE(stream_read_word(&fs.st, buf, sizeof buf, 0));
    // Nine characters and the terminator fill the buffer; the other 91 are skipped, so the next
    // word is "tail" and not more of this one.
    EXPECT_STREQ(buf, "wwwwwwwww");
    ASSERT_TRUE(stream_read_word(&fs.st, buf, sizeof buf, 0));
    EXPECT_STREQ(buf, "tail");
}

TEST(ReadToken, TokensStopAtSeparators) {
    FakeStream fs({"  text/pla", "in; charset=utf-8\r\n"}, 1);
    char buf[32];
    ASSERT_TRUE(stream_read_token(&fs.st, buf, sizeof buf, 0));
    // The slash stays in the token although is_token_char answers 0 for it; the semicolon and the
    // equals sign do end tokens.
    EXPECT_STREQ(buf, "text/plain");
    ASSERT_TRUE(stream_read_token(&fs.st, buf, sizeof buf, 0));
    EXPECT_STREQ(buf, "charset");
    ASSERT_TRUE(stream_read_token(&fs.st, buf, sizeof buf, 0));
    EXPECT_STREQ(buf, "utf-8");
    EXPECT_FALSE(stream_read_token(&fs.st, buf, sizeof buf, 0));
}

TEST(ReadToken, HostTokenKeepsColon) {
    FakeStream fs({"Host: [::1]:80 x\r\n"}, 1);
    char buf[32];
    ASSERT_TRUE(stream_read_host_token(&fs.st, buf, sizeof buf, 0));
    EXPECT_STREQ(buf, "Host:");
    ASSERT_TRUE(stream_read_host_token(&fs.st, buf, sizeof buf, 0));
    // The brackets act as separators and are dropped, while the colons inside them are kept.
    EXPECT_STREQ(buf, "::1");
}

TEST(IsTokenChar, SeparatorsAndPunctuation) {
    for (int c : std::initializer_list<int>{'-', '.', '_', 'a', 'Z', '7', 127, 200})
        EXPECT_EQ(is_token_char(c), 1) << c;
    for (int c : std::initializer_list<int>{' ', ':', '/', '\t', 0, '"', '=', '{'})
        EXPECT_EQ(is_token_char(c), 0) << c;
}

// Every byte: controls and the blank are no token characters, nor are the HTTP separators;
// every other byte, 127 and the bytes above it included, is one.
TEST(IsTokenChar, EveryByte) {
    const std::string separators = "()<>@,;:\\\"/[]?={}";
    // Guards the escapes in the literal above. With the 33 bytes from 0 to 32 also excluded, 206
    // of the 256 bytes are token characters.
    EXPECT_EQ(separators.size(), 17u);
    for (int c = 0; c < 256; ++c) {
        bool token = c > 32 && separators.find(static_cast<char>(c)) == std::string::npos;
        EXPECT_EQ(is_token_char(c), token ? 1 : 0) << c;
    }
    EXPECT_EQ(is_token_char(-1), 0); // the end of input
}

TEST(ReadValue, SkipsLeadingColonsAndStopsAtCr) {
    FakeStream fs({":\\ab", "c\r\n"});
    char buf[16];
    // The backslash after the colon is skipped as well, and the CR is left unread for the next
    // reader.
    EXPECT_EQ(stream_read_value(&fs.st, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(stream_peek_char(&fs.st), '\r');
}

TEST(ReadValue, CutToRoom) {
    FakeStream fs({"abcdefgh\r\n"});
    char buf[4];
    // The result is the count stored, not the length of the value in the input.
    EXPECT_EQ(stream_read_value(&fs.st, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
}

TEST(Searches, SkipToSpansChunksAndStopsAtCr) {
    // The first candidate matches ten characters and fails at the hyphen, so the search has to
    // recover and then find the second one across a chunk border.
    FakeStream fs({"--bou", "ndary-xx--bound", "ary!rest"});
    EXPECT_TRUE(stream_skip_to(&fs.st, "--boundary!"));
    EXPECT_EQ(stream_get_char(&fs.st), 'r');

    FakeStream cr({"abc\r\nneedle"});
    // The CR ends the search, even though the text does follow on the next line.
    EXPECT_FALSE(stream_skip_to(&cr.st, "needle"));
}

TEST(Searches, SkipPastStopsAtHeaderLineEnd) {
    FakeStream fs({"a;b\r\nc;d\r\n"}, 1);
    EXPECT_TRUE(stream_skip_past(&fs.st, ';'));
    EXPECT_EQ(stream_get_char(&fs.st), 'b');
    EXPECT_FALSE(stream_skip_past(&fs.st, ';'));
}

TEST(Chunks, TakeChunkAfterPartialSkipDropsRest) {
    FakeStream fs({"0123456789", "abc"});
    stream_skip(&fs.st, 3);
    EXPECT_EQ(stream_peek_char(&fs.st), '3');
    Buffer b;
    // The seven bytes left of the first chunk are dropped, and the next chunk is handed over with
    // its ownership: b now carries BUF_HEAP and the stream's chunk no flags.
    ASSERT_TRUE(stream_take_chunk(&fs.st, &b, 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.length), "abc");
    EXPECT_EQ(b.flags, BUF_HEAP);
    EXPECT_EQ(fs.st.chunk.flags, 0u);
    buffer_release(&b);
    // Cleared so that the stream cannot refer to what b has just released.
    fs.st.chunk = Buffer{};
    EXPECT_FALSE(stream_take_chunk(&fs.st, &b, 0));
}

TEST(Chunks, ReadCopiesWhatIsThere) {
    FakeStream fs({"hello", "world"});
    char buf[16];
    EXPECT_EQ(stream_read(&fs.st, buf, 3), 3);
    // A read does not wait to fill the buffer or join chunks: it gives the 2 bytes left of
    // "hello", then the 5 of "world", and -1 at the end of input.
    EXPECT_EQ(stream_read(&fs.st, buf, 16), 2);
    EXPECT_EQ(stream_read(&fs.st, buf, 16), 5);
    EXPECT_EQ(stream_read(&fs.st, buf, 16), -1);
}

struct ReplyCase {
    const char* name;
    std::vector<std::string> chunks;
    // A value of -1 stands for input that ended before the reply was complete.
    int code;
};

class ReplyCode : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyCode, ReturnsCodeOfLastLine) {
    const ReplyCase& c = GetParam();
    FakeSource src(c.chunks);
    Buffer b;
    EXPECT_EQ(stream_read_reply_code(nullptr, &b, 100, &src.session), c.code);
    // The buffer is the caller's to release, after a failed read as well.
    buffer_release(&b);
}

// A hyphen after the code opens a multi-line reply, which runs until a line with the same code and
// no hyphen. In MultiLineInnerDigits the lines with 211 and 123 are passed over and "250 End" ends
// it. A bare "250" without a line end fails, since more of that line could still come.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyCode,
    ::testing::Values(ReplyCase{"MultiLine", {"220-Welcome\r\n220 Ready\r\n"}, 220},
                      ReplyCase{
                          "MultiLineCutAfterDigits", {"22", "0-Welcome\r\n22", "0 Ready\r\n"}, 220},
                      ReplyCase{"CutBetweenCrAndLf", {"220-a\r", "\n220 ok\r\n"}, 220},
                      ReplyCase{"LettersLineSkipped", {"hello there\r\n250 ok\r\n"}, 250},
                      // A line of only a code is the whole reply: the next line is not waited for.
                      ReplyCase{"CodeAlone", {"250\r\n"}, 250},
                      ReplyCase{"CodeAloneBeforeMore", {"220\r\n354 go\r\n"}, 220},
                      ReplyCase{"CodeAloneCutBeforeLf", {"200\r", "\n"}, 200},
                      ReplyCase{"CodeAloneBareLf", {"200\n"}, 200},
                      ReplyCase{"MultiLineEndsWithCodeAlone", {"250-first\r\n250\r\n"}, 250},
                      // Inside a multi-line reply only the opening code ends it.
                      ReplyCase{"MultiLineInnerDigits",
                                {"250-Features:\r\n 211 is text\r\n123 also text\r\n250 End\r\n"},
                                250},
                      ReplyCase{"MultiLineInnerCodeAlone", {"220-a\r\n123\r\n220 b\r\n"}, 220},
                      ReplyCase{"MultiLineHyphenAgain", {"250-a\r\n250-b\r\n250 c\r\n"}, 250},
                      ReplyCase{"ShortDigitsLineSkipped", {"25\r\n230 in\r\n"}, 230},
                      ReplyCase{"CodeWithoutLineEnd", {"250"}, -1},
                      ReplyCase{"PeerClosesFirst", {"220-only continuation\r\n"}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamWrite, NoSocketFails) {
    Stream st;
    EXPECT_EQ(stream_write(&st, "x", 1), -1);
}

} // namespace
