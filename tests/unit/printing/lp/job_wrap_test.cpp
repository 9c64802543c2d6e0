// Job wrapping: the bytes a printer receives for a job's data under each wrapping setting,
// with the job header and trailer.
#include <functional>
#include <string>
#include <vector>

#include "lp_fixture.h"

namespace {

using namespace std::string_literals;

const std::string UEL = "\x1b%-12345X";
// The text ends with an open parenthesis: the first line's characters complete the string that ")
// show" closes. Line positions start at 800 and step down by 13, which puts the second line at
// 787.
const std::string PS_HEAD = "%!PS\n/Courier findfont 11 scalefont setfont\n30 800 moveto\n(";

char* text(const char* s) {
    return const_cast<char*>(s);
}

struct WrapCase {
    const char* name;
    std::function<void(LpParams&)> set;
    std::vector<std::string> writes;
    std::string printed;
    uint8_t page_flags = 0;
};

class JobWrapTest : public LpTest {};

TEST_F(JobWrapTest, PrinterReceivesExactlyTheseBytes) {
    const std::string hex_line = "00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50   "
                                 "ABCDEFGHIJKLMNOP\r\n";
    // Blanks stand for the four missing cells of the first half, the gap and the eight cells of
    // the second half, so the text column stays aligned. A short last row goes straight to form
    // feed and CR, without the CR LF of a full row.
    const std::string hex_tail = "00000010  51 52 53 54 " + std::string(4 * 3, ' ') + " " +
                                 std::string(8 * 3, ' ') + "  QRST\f\r";
    // Literals are split after a hex escape because a following hex digit, such as E, would be
    // read as part of it. The s suffix keeps embedded NULs in the string.
    const WrapCase cases[] = {
        {"nothing set: data passes untouched",
         [](LpParams&) {},
         {"abc\n", "\x11\x13\0"s},
         "abc\n\x11\x13\0"s},
        {"empty job without wrapping", [](LpParams&) {}, {}, ""},
        {"job start only",
         [](LpParams& lp) { lp.job_start = text("\\027E"); },
         {"x"},
         "\x1b"
         "Ex"},
        {"job start, no data: neither header nor trailer",
         [](LpParams& lp) {
             // The header waits for the first data, so a job without any prints nothing.
             lp.job_start = text("\\027E");
             lp.job_end = text("");
         },
         {},
         ""},
        {"job end only",
         [](LpParams& lp) { lp.job_end = text("END\\013"); },
         {"data"},
         "dataEND\r"},
        {"job end only, no data: the trailer is still sent",
         [](LpParams& lp) { lp.job_end = text("END\\013"); },
         {},
         "END\r"},
        {"start and end",
         [](LpParams& lp) {
             lp.job_start = text("<\\001>");
             lp.job_end = text("<\\255>");
         },
         {"a", "b"},
         "<\x01>ab<\xff>"},
        {"CR before every LF",
         [](LpParams& lp) { lp.crlf = 1; },
         {"a\nb\r\nc\n"},
         "a\r\nb\r\r\nc\r\n"},
        {"search: a mismatching byte never starts a match",
         [](LpParams& lp) {
             // In "aab" the second a breaks the match begun by the first, and both are passed on.
             // It is not tried as a new start, so the b completes nothing; the next write's "ab"
             // does match.
             lp.search = text("ab");
             lp.replace = text("X");
         },
         {"aab", "ab"},
         "aabX"},
        {"search: no match across two writes",
         [](LpParams& lp) {
             // The a, a partial match, is sent out when its write ends, so the b of the next write
             // cannot complete it.
             lp.search = text("ab");
             lp.replace = text("X");
         },
         {"xa", "bx"},
         "xabx"},
        {"three searches, two replacements: the last one serves the rest",
         [](LpParams& lp) {
             // The a gives 1, b gives 2, and c, having no third replacement, takes 2 as well.
             lp.search = text("a;;b;;c");
             lp.replace = text("1;;2");
         },
         {"abcabd"},
         "12212d"},
        {"empty replacement deletes",
         [](LpParams& lp) {
             lp.search = text("foo");
             lp.replace = text("");
         },
         {"xfooyfo"},
         "xyfo"},
        {"pairs run one after the other over the whole data",
         [](LpParams& lp) {
             // The second pair sees the first one's output: "ab" becomes "bb", then "c".
             lp.search = text("a;;bb");
             lp.replace = text("b;;c");
         },
         {"ab"},
         "c"},
        {"escape-coded search and replacement",
         [](LpParams& lp) {
             // The LF inside the replacement is not searched again, or the expansion would never
             // end.
             lp.search = text("\\010");
             lp.replace = text("\\013\\010");
         },
         {"1\n2\n"},
         "1\r\n2\r\n"},
        {"search then CR/LF",
         [](LpParams& lp) {
             // The search runs before the CR step, so an LF brought in by a replacement gets its
             // CR too.
             lp.search = text("x");
             lp.replace = text("\\010");
             lp.crlf = 1;
         },
         {"axb"},
         "a\r\nb"},
        {"hex dump of 20 bytes",
         [](LpParams& lp) { lp.hexdump = 1; },
         {"ABCDEFGHIJ", "KLMNOPQRST"},
         hex_line + hex_tail},
        {"hex dump of exactly 16 bytes, unprintable bytes as dots",
         [](LpParams& lp) { lp.hexdump = 1; },
         {"\x00\x1f\x7f\xff"
          "ABCDEFGHIJKL"s},
         "00000000  00 1f 7f ff 41 42 43 44  45 46 47 48 49 4a 4b 4c   ....ABCDEFGHIJKL\r\n\f\r"},
        {"hex dump of an empty job", [](LpParams& lp) { lp.hexdump = 1; }, {""}, "\f\r"},
        {"PostScript: one line without LF has no showpage",
         [](LpParams& lp) { lp.ascii_ps = 1; },
         {"hi(x)\\"},
         PS_HEAD + "hi\\(x\\)\\\\) show\n\x04"},
        {"PostScript: lines, CR dropped, other bytes as dots",
         [](LpParams& lp) { lp.ascii_ps = 1; },
         {"a\r\nb\tc"},
         PS_HEAD + "a) show\n30 787 moveto\n(b.c) show\nshowpage\n\x04"},
        {"PostScript: form feed starts a page",
         [](LpParams& lp) { lp.ascii_ps = 1; },
         {"a\fb"},
         PS_HEAD + "a) show\nshowpage\n30 800 moveto\n(b) show\n\x04"},
        {"ZPL label text",
         [](LpParams&) {},
         {"a\nb\f"},
         "^XA\r\n^JMA\r\n^JZY\r\n^LH0,0\r\n^XZ\r\n^XA\r\n^FT15,40\r\n^CI0\r\n^ADN,18,10^FD"
         "a^FS\r\n^FT15,61\r\n^ADN,18,10^FDb^PQ1,0,1,Y\r\n^XZ\r\n",
         LP_PAGE_ZPL},
        {"EPL label text",
         [](LpParams&) {},
         {"a\nb\nc"},
         "N\nA15,24,0,2,1,1,N,\"a\"\nA15,48,0,2,1,1,N,\"b\"\nA15,72,0,2,1,1,N,\"c\"\nP1\n",
         LP_PAGE_EPL},
        {"DATAMAX label text",
         [](LpParams&) {},
         {"a\nb\t"},
         "\x02M1500\r\x02L\rn\rD11\r121100003700010a\r121100003600010b.\rQ0001\rE\r",
         LP_PAGE_DATAMAX},
        {"Epson page framing",
         [](LpParams&) {},
         {"ab\n"},
         "\x1d"
         "68eps{I@\0\0\0"s +
             "NetworkStatusSheet" + std::string(46, ' ') +
             "\x1d"
             "9eps{IN\0\0\0\0\x03"s +
             "ab\n" +
             "\x1d"
             "2eps{IA\0"s,
         LP_PAGE_EPSON},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one logical printer and set just what they need, so a leftover value
        // would leak into the next case.
        LpParams saved = g_params.lp[0];
        c.set(g_params.lp[0]);
        // This must come before the open, which fixes wrapping and the starting line position in
        // the claim.
        lp_set_page_flags(0, c.page_flags);
        port_[0].printed.clear();
        ASSERT_EQ(port_open(0, 0, 7), 0);
        for (const std::string& w : c.writes)
            EXPECT_EQ(write(0, w), 1);
        // Trailers, the last hex row and the closing showpage are produced here, so the comparison
        // has to wait for the close.
        port_close(0, 0);
        EXPECT_EQ(port_[0].printed, c.printed);
        EXPECT_EQ(port_claim(0)->owner, CLAIM_FREE);
        g_params.lp[0] = saved;
        lp_set_page_flags(0, 0);
    }
}

TEST_F(JobWrapTest, PostScriptSixtiethLineMovesDownAndSixtyFirstStartsAPage) {
    g_params.lp[0].ascii_ps = 1;
    // Sixty line feeds lower the position from 800 by 60 * 13 = 780 to 20, still on the page.
    std::string out = job(0, {std::string(60, '\n')});
    EXPECT_NE(out.find(") show\n30 20 moveto\n("), std::string::npos);
    EXPECT_EQ(out.find("showpage\n30 800"), std::string::npos);
    out = job(0, {std::string(61, '\n')});
    // One more line feed would give 7, so a new page starts instead. With the position back at 800
    // the end adds no showpage, as in the single-line case above.
    std::string end = ") show\n30 20 moveto\n() show\nshowpage\n30 800 moveto\n() show\n\x04";
    ASSERT_GE(out.size(), end.size());
    EXPECT_EQ(out.substr(out.size() - end.size()), end);
}

TEST_F(JobWrapTest, PjlJobLinesAroundTheData) {
    // The pointer is cast from an unrelated object, so the wrapping code may test it for null but
    // must not follow it.
    port_[0].pjl = reinterpret_cast<PJL_Parser*>(&port_[1]); // any session marks PJL on
    const std::string head = UEL + "@PJL\r\n@PJL JOB NAME=\"JoBiD: 12\"\r\n";
    const std::string tail = UEL + "@PJL\r\n@PJL EOJ NAME=\"JoBiD: 12\"\r\n";
    EXPECT_EQ(job(0, {"data"}, 12), head + "data" + tail);
    // No data: the header counts as sent only once data came; nothing at all is printed.
    EXPECT_EQ(job(0, {}, 12), "");
    // This brand gets a second UEL line after both header and trailer, and job id -1 is written as
    // "NoJoBiD" in place of a number.
    port_[0].brand = 2;
    EXPECT_EQ(job(0, {"d"}, -1), UEL + "@PJL\r\n@PJL JOB NAME=\"NoJoBiD\"\r\n" + UEL + "\r\n" +
                                     "d" + UEL + "@PJL\r\n@PJL EOJ NAME=\"NoJoBiD\"\r\n" + UEL +
                                     "\r\n");
    port_[0].pjl = nullptr;
}

TEST_F(JobWrapTest, ExpandingReplacementNeverOverrunsAPiece) {
    // Each input byte becomes 256 bytes: far more than the room any piece has left.
    std::string big(256, 'Z');
    g_params.lp[0].search = text("a");
    g_params.lp[0].replace = big.data();
    std::string out = job(0, {std::string(3000, 'a') + "b"});
    ASSERT_EQ(out.size(), 3000u * 256u + 1u);
    // The first byte that is not Z is the very last one, so nothing was lost or moved between
    // pieces.
    EXPECT_EQ(out.find_first_not_of('Z'), 3000u * 256u);
    for (size_t n : port_[0].piece_sizes)
        EXPECT_LE(n, 1024u);
}

TEST_F(JobWrapTest, LongDataGoesOutInPiecesOfAtMost1024Bytes) {
    g_params.lp[0].crlf = 1;
    std::string data;
    for (int k = 0; k < 5000; ++k)
        data += (k % 7 == 0) ? '\n' : char('a' + k % 26);
    std::string expect;
    for (char ch : data) {
        if (ch == '\n') expect += '\r';
        expect += ch;
    }
    EXPECT_EQ(job(0, {data}), expect);
    // Of the 5000 bytes 715 are LFs and gain a CR, which makes 5715; with at most 1024 to a piece
    // that takes six or more.
    EXPECT_GT(port_[0].piece_sizes.size(), 5u);
    for (size_t n : port_[0].piece_sizes)
        EXPECT_LE(n, 1024u);
}

TEST_F(JobWrapTest, SearchThatRemovesEverythingIsNoFailure) {
    g_params.lp[0].search = text("x");
    g_params.lp[0].replace = text("");
    // The first write leaves nothing to send and must still return 1, which job() checks: an empty
    // result is not a refusal.
    EXPECT_EQ(job(0, {"xxx", "y"}), "y");
}

TEST_F(JobWrapTest, RefusedHeaderStaysPendingAndTheCallFails) {
    g_params.lp[0].job_start = text("HEAD");
    ASSERT_EQ(port_open(0, 0, 1), 0);
    port_[0].refuse_writes = true;
    EXPECT_EQ(write(0, "data"), 0);
    EXPECT_EQ(port_claim(0)->header_pending, 1);
    port_[0].refuse_writes = false;
    // The pending header goes out ahead of the retried data, once.
    EXPECT_EQ(write(0, "data"), 1);
    port_close(0, 0);
    EXPECT_EQ(port_[0].printed, "HEADdata");
}

TEST_F(JobWrapTest, RefusedPieceEndsTheWriteWithZero) {
    g_params.lp[0].crlf = 1;
    ASSERT_EQ(port_open(0, 0, 1), 0);
    // One piece is taken and the next refused. The first 944 bytes, 80 below the 1024 limit, have
    // already gone out, and the rest is dropped. The data has no LF, so crlf serves here to switch
    // wrapping on without adding bytes.
    port_[0].refuse_after = 1;
    EXPECT_EQ(write(0, std::string(3000, 'a')), 0);
    port_[0].refuse_after = -1;
    port_close(0, 0);
    EXPECT_EQ(port_[0].printed, std::string(944, 'a'));
}

TEST_F(JobWrapTest, RefusedTrailerIsDroppedAndTheClaimReleased) {
    g_params.lp[0].job_end = text("END");
    ASSERT_EQ(port_open(0, 0, 1), 0);
    // The trailer is due at the close. A printer that takes nothing must not keep the claim owned,
    // or later jobs could not open it.
    port_[0].refuse_writes = true;
    port_close(0, 0);
    EXPECT_EQ(port_claim(0)->owner, CLAIM_FREE);
    EXPECT_EQ(port_idle(0), 1);
    port_[0].refuse_writes = false;
    EXPECT_EQ(port_[0].printed, "");
}

TEST_F(JobWrapTest, PhysicalClaimIsNeverWrapped) {
    g_params.lp[1].prt_port = 1;
    g_params.lp[1].crlf = 1;
    g_params.lp[1].job_end = text("END");
    // With OPEN_PHYSICAL the index names printer port 1 itself, so the settings of the logical
    // printer bound to it have no effect.
    ASSERT_EQ(port_open(1, OPEN_PHYSICAL, 3), 1);
    Buffer b = heap("a\n");
    EXPECT_EQ(port_write(1, &b), 1);
    port_close(1, 1);
    EXPECT_EQ(port_[1].printed, "a\n");
}

} // namespace
