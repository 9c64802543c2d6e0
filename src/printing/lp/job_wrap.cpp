// Job wrapping: the job header and trailer and the chain of data filters that lp_write runs
// over a job's data before it goes to the printer port in pieces of 1024 bytes.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "params/params.h"
#include "printing/lp/lp_internal.h"
#include "printing/ports/ports.h"

namespace {

// The limits 943 and 944 that the filters pass to mark() are tied to this size: they leave 81 and
// 80 bytes free, enough for a hexdump line of 79 bytes.
constexpr intptr_t PIECE_SIZE = 1024;
constexpr size_t ESCAPED_MAX = 256;
// The PJL exit sequence. It contains a percent sign, so it is passed to snprintf as an argument
// and not as part of a format.
constexpr const char* UEL = "\x1b%-12345X";
// Default PostScript coordinates: points counted from the bottom left corner of the page, so lines
// go down as the position shrinks.
constexpr int PS_LEFT = 30;
constexpr int PS_TOP = 800;
constexpr int PS_LINE = 13;
constexpr int LABEL_TOP = 370;
constexpr int EPSON_SEGMENT_LINES = 60;
constexpr size_t EPSON_SEGMENT_MAX = 0xFFFF; // the segment header holds a 16-bit length

using Pieces = std::vector<Buffer>;

void release_all(Pieces& pieces) {
    for (Buffer& b : pieces)
        buffer_release(&b);
    pieces.clear();
}

// Collects output in heap pieces of 1024 bytes. Every write checks the room left and goes
// on in a new piece when the current one is full, so no expansion can overrun a piece.
class PieceWriter {
  public:
    // Starts a new piece when the current one holds more than `limit` bytes.
    void mark(intptr_t limit) {
        // This only keeps short expansions together in one piece. Longer output, such as a
        // replacement text of 200 bytes, may still be split, because put() goes on in a new piece.
        if (!pieces_.empty() && pieces_.back().length > limit) fresh();
    }
    void put(const void* data, size_t n) {
        auto* p = static_cast<const uint8_t*>(data);
        // Once an allocation has failed, this loop drops all further output, so what was written
        // stays an unbroken beginning of the data.
        while (n > 0 && !failed_) {
            if (pieces_.empty() || room() == 0) {
                if (!fresh()) return;
            }
            Buffer& b = pieces_.back();
            size_t k = n < room() ? n : room();
            memcpy(b.data + b.length, p, k);
            b.length += static_cast<intptr_t>(k);
            p += k;
            n -= k;
        }
    }
    void byte(uint8_t c) { put(&c, 1); }
    void text(const char* s) { put(s, strlen(s)); }
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        // Output beyond 127 characters is cut, so long or variable text goes through text() or
        // put().
        char tmp[128];
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        if (n > 0) put(tmp, static_cast<size_t>(n) < sizeof tmp ? size_t(n) : sizeof tmp - 1);
    }
    bool failed() const { return failed_; }
    // The pieces written, an empty last piece dropped.
    Pieces finish() {
        // mark() can start a piece that then gets nothing, for example when the last byte only
        // extends a search match. The caller owns the returned pieces and must release them or
        // hand them to the port.
        if (!pieces_.empty() && pieces_.back().length == 0) {
            buffer_release(&pieces_.back());
            pieces_.pop_back();
        }
        return std::move(pieces_);
    }

  private:
    size_t room() const {
        const Buffer& b = pieces_.back();
        return static_cast<size_t>(b.size - b.length);
    }
    bool fresh() {
        Buffer b;
        if (!buffer_alloc(&b, PIECE_SIZE)) {
            failed_ = true;
            return false;
        }
        pieces_.push_back(b);
        return true;
    }
    Pieces pieces_;
    bool failed_ = false;
};

// Calls fn(byte) for every byte of the pieces, in order.
template <typename Fn> void each_byte(const Pieces& in, Fn fn) {
    for (const Buffer& b : in)
        for (intptr_t k = 0; k < b.length; ++k)
            fn(b.data[k]);
}

// Null counts as empty. The string is built from the count, so an escaped zero byte stays in it;
// at most 257 bytes come out.
std::string decoded(const char* text) {
    uint8_t out[ESCAPED_MAX + 1];
    size_t n = decode_escapes(out, text ? text : "", sizeof out);
    return std::string(reinterpret_cast<char*>(out), n);
}

// Parts of an escape-coded list separated by ";;", each decoded.
std::vector<std::string> split_parts(const char* text) {
    // The cut comes before the decoding, so a semicolon written as \059 never separates. "a;;b"
    // gives "a" and "b", and empty text gives one empty part, so the result always has at least
    // one element.
    std::vector<std::string> parts;
    std::string raw = text ? text : "";
    size_t start = 0;
    for (;;) {
        size_t cut = raw.find(";;", start);
        parts.push_back(decoded(raw.substr(start, cut - start).c_str()));
        if (cut == std::string::npos) break;
        start = cut + 2;
    }
    return parts;
}

bool printable(uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// ---- Filters ------------------------------------------------------------------------------

void search_pass(const Pieces& in, PieceWriter& out, const std::string& search,
                 const std::string& replace, int32_t* matched) {
    // m counts the bytes of the search text matched so far. They are held back from the output
    // until the match completes or breaks, and are then written from the search text itself. The
    // search text must not be empty, as search[0] is read at once.
    int32_t m = 0;
    each_byte(in, [&](uint8_t c) {
        out.mark(943);
        if (c == static_cast<uint8_t>(search[m])) {
            if (++m == static_cast<int32_t>(search.size())) {
                out.put(replace.data(), replace.size());
                m = 0;
            }
            return;
        }
        out.put(search.data(), static_cast<size_t>(m)); // a mismatch never starts a match
        out.byte(c);
        m = 0;
    });
    out.put(search.data(), static_cast<size_t>(m)); // matches never span two calls
    *matched = 0;
}

// A line feed gets its carriage return whatever stands before it, so CR LF in the data comes out
// as CR CR LF.
void crlf_filter(const Pieces& in, PieceWriter& out) {
    each_byte(in, [&](uint8_t c) {
        out.mark(943);
        if (c == '\n') out.byte('\r');
        out.byte(c);
    });
}

// Missing bytes are padded with three blanks each to keep the text column aligned. An incomplete
// last line gets no line end, because job_trailer adds its own ending.
void dump_line(PieceWriter& out, const PortClaim* c, bool complete) {
    out.format("%08x  ", c->dump_offset);
    for (int i = 0; i < 16; ++i) {
        if (i < c->dump_fill)
            out.format("%.2x ", c->dump_line[i]);
        else
            out.text("   ");
        if (i == 7) out.byte(' ');
    }
    out.text("  ");
    for (int i = 0; i < c->dump_fill; ++i)
        out.byte(printable(c->dump_line[i]) ? c->dump_line[i] : '.');
    if (complete) out.text("\r\n");
}

// The unfinished line lives in the claim, so lines run on across lp_write calls. After 20 bytes,
// one line with offset 00000000 is out and 4 bytes wait; without more data, job_trailer prints
// them at 00000010. dump_fill stays below 16 between bytes, which keeps the store into dump_line
// in bounds.
void hexdump_filter(const Pieces& in, PieceWriter& out, PortClaim* c) {
    each_byte(in, [&](uint8_t x) {
        out.mark(944);
        c->dump_line[c->dump_fill++] = x;
        if (c->dump_fill < 16) return;
        dump_line(out, c, true);
        c->dump_offset += 16;
        c->dump_fill = 0;
    });
}

// Closes the open string, ejects the page and opens a new string at the top. Between any two input
// bytes the output is thus inside an open PostScript string.
void ps_new_page(PieceWriter& out, PortClaim* c) {
    c->line_position = PS_TOP;
    out.format(") show\nshowpage\n%d %d moveto\n(", PS_LEFT, PS_TOP);
}

void ascii_ps_filter(const Pieces& in, PieceWriter& out, PortClaim* c) {
    each_byte(in, [&](uint8_t x) {
        out.mark(944);
        if (printable(x)) {
            // Unescaped, these three characters would end, nest or alter the PostScript string.
            if (x == '\\' || x == '(' || x == ')') out.byte('\\');
            out.byte(x);
        } else if (x == '\n') {
            // From a fresh page at 800, 60 line feeds lead down to 20; the 61st gives 7, which is
            // not above 12, so a new page starts. A page holds 61 lines.
            c->line_position -= PS_LINE;
            if (c->line_position > 12)
                out.format(") show\n%d %d moveto\n(", PS_LEFT, c->line_position);
            else
                ps_new_page(out, c);
        } else if (x == '\f') {
            ps_new_page(out, c);
        } else if (x != '\r') {
            out.byte('.');
        }
    });
}

void datamax_filter(const Pieces& in, PieceWriter& out, PortClaim* c) {
    each_byte(in, [&](uint8_t x) {
        out.mark(944);
        if (printable(x)) {
            out.byte(x);
        } else if (x == '\n') {
            // From row 370, 37 line feeds lead to row 0. The next one gives -10, which ends this
            // label and opens another at row 370.
            c->label_row -= 10;
            if (c->label_row >= 0) {
                out.format("\r%d%d11000%04d%04d", 1, 2, c->label_row, 10);
            } else {
                c->label_row = LABEL_TOP;
                out.text("\rQ0001\rE\r");
                // %c with the value 2 writes the single byte 0x02, while %d writes digits.
                out.format("%cM1500\r%cL\rn\nD11\r%d%d11000%04d%04d", 2, 2, 1, 2, LABEL_TOP, 10);
            }
        } else {
            out.byte('.');
        }
    });
}

void label_text_filter(const Pieces& in, PieceWriter& out, PortClaim* c, bool zpl) {
    each_byte(in, [&](uint8_t x) {
        out.mark(943);
        // A line feed closes the current text field and opens the next one. line_position is where
        // the next field goes, so it is printed first and advanced afterwards, and it carries over
        // to the next lp_write call.
        if (x == '\n') {
            if (zpl) {
                out.text("^FS\r\n");
                out.format("^FT15,%d\r\n^ADN,18,10^FD", c->line_position);
                c->line_position += 21;
            } else {
                out.text("\"\n");
                out.format("A15,%d,0,2,1,1,N,\"", c->line_position);
                c->line_position += 24;
            }
        } else if (x != '\f') {
            out.byte(x);
        }
    });
}

void epson_segment(PieceWriter& out, const uint8_t* data, size_t n) {
    out.byte(0x1D);
    // The decimal count covers everything after "eps{I": the N, the five bytes of the tail and the
    // data. Ten data bytes give "16".
    out.format("%zu", n + 6);
    out.text("eps{IN");
    // The last two bytes hold the data length, high byte first, so n must not exceed
    // EPSON_SEGMENT_MAX.
    const uint8_t tail[5] = {0, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    out.put(tail, sizeof tail);
    out.put(data, n);
}

void epson_filter(const Pieces& in, PieceWriter& out) {
    // A segment states its length before its data, so the bytes are gathered first; this also lets
    // a segment span several input pieces.
    std::vector<uint8_t> all;
    each_byte(in, [&](uint8_t x) { all.push_back(x); });
    size_t start = 0;
    int lines = 0;
    for (size_t k = 0; k < all.size(); ++k) {
        if (all[k] == '\n') ++lines;
        size_t len = k + 1 - start;
        // A segment ends with its 60th line feed or at 65535 bytes, whichever comes first. The
        // counts start anew in each call, so the rest goes out below as a shorter segment.
        if (lines == EPSON_SEGMENT_LINES || len == EPSON_SEGMENT_MAX) {
            epson_segment(out, all.data() + start, len);
            start = k + 1;
            lines = 0;
        }
    }
    if (start < all.size()) epson_segment(out, all.data() + start, all.size() - start);
}

// ---- Header and trailer -----------------------------------------------------------------

void pjl_line(std::string& s, const char* verb, int job_id, int brand) {
    // For job 12 and the verb JOB the second line reads @PJL JOB NAME="JoBiD: 12". An id of -1
    // means no job number.
    char line[128];
    if (job_id != -1)
        snprintf(line, sizeof line, "%s%s\r\n@PJL %s %s%d\"\r\n", UEL, "@PJL", verb,
                 "NAME=\"JoBiD: ", job_id);
    else
        snprintf(line, sizeof line, "%s%s\r\n@PJL %s %s\"\r\n", UEL, "@PJL", verb,
                 "NAME=\"NoJoBiD");
    s += line;
    if (brand == 2 || brand == 8) {
        s += UEL;
        s += "\r\n";
    }
}

std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char* fmt, ...) {
    // Results longer than 159 characters are cut; a formatting error gives an empty string.
    char tmp[160];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    return n > 0
               ? std::string(tmp, static_cast<size_t>(n) < sizeof tmp ? size_t(n) : sizeof tmp - 1)
               : "";
}

// Builds what must precede the first data byte: the PJL line, the configured start text, then the
// opening of the page language. The PostScript, ZPL and EPL openings end inside an open text
// field, which the filters continue and job_trailer closes.
std::string job_header(int printer, int port, const PortClaim* c) {
    const LpParams& lp = g_params.lp[printer];
    uint8_t flags = lp_page_flags(printer);
    PeripheralIO* p = port_active(port);
    std::string s;
    if (p->pjl) pjl_line(s, "JOB", c->job_id, p->brand);
    s += decoded(lp.job_start);
    if (lp.ascii_ps)
        s += format_text("%%!PS\n/%s findfont %d scalefont setfont\n%d %d moveto\n(", "Courier", 11,
                         PS_LEFT, c->line_position);
    if (flags & LP_PAGE_DATAMAX)
        s += format_text("%cM1500\r%cL\rn\rD11\r%d%d11000%04d%04d", 2, 2, 1, 2, c->label_row, 10);
    if (flags & LP_PAGE_ZPL)
        s += "^XA\r\n^JMA\r\n^JZY\r\n^LH0,0\r\n^XZ\r\n^XA\r\n^FT15,40\r\n^CI0\r\n^ADN,18,10^FD";
    else if (flags & LP_PAGE_EPL)
        s += "N\nA15,24,0,2,1,1,N,\"";
    if (flags & LP_PAGE_EPSON) {
        // The literal is split after \x1d because the hex escape would otherwise take in the
        // digits that follow.
        static const char lead[] = "\x1d"
                                   "68eps{I@";
        s.append(lead, sizeof lead - 1);
        s.append(3, '\0');
        std::string title = "NetworkStatusSheet";
        // The count 68 in the lead needs exactly this width: the @, three zero bytes and 64
        // characters.
        title.resize(64, ' ');
        s += title;
    }
    return s;
}

// Mirrors job_header from the inside out: the rest of the data, the end of the page language, the
// configured end text and the PJL line last. It reads the state the filters left in the claim, so
// it must run before that state is reset.
std::string job_trailer(int printer, int port, PortClaim* c) {
    const LpParams& lp = g_params.lp[printer];
    uint8_t flags = lp_page_flags(printer);
    PeripheralIO* p = port_active(port);
    std::string s;
    if (lp.hexdump) {
        if (c->dump_fill > 0) {
            PieceWriter w;
            dump_line(w, c, false);
            Pieces line = w.finish();
            each_byte(line, [&](uint8_t x) { s += static_cast<char>(x); });
            release_all(line);
        }
        s += "\x0c\x0d";
        // Clears the leftover bytes so that they cannot be printed a second time.
        c->dump_fill = 0;
    }
    if (lp.ascii_ps) {
        s += c->line_position < PS_TOP ? ") show\nshowpage\n" : ") show\n";
        // The byte 0x04 (Ctrl-D) marks the end of a PostScript job.
        s += '\x04';
    }
    if (flags & LP_PAGE_DATAMAX) s += "\rQ0001\rE\r";
    if (flags & LP_PAGE_ZPL)
        s += "^PQ1,0,1,Y\r\n^XZ\r\n";
    else if (flags & LP_PAGE_EPL)
        s += "\"\nP1\n";
    // The length 9 is given explicitly so that the closing zero byte, part of the command, is sent
    // too.
    if (flags & LP_PAGE_EPSON)
        s.append("\x1d"
                 "2eps{IA\0",
                 9);
    s += decoded(lp.job_end);
    if (p->pjl) pjl_line(s, "EOJ", c->job_id, p->brand);
    return s;
}

// A heap Buffer holding the text; false when empty or short of memory.
bool buffer_of(const std::string& s, Buffer* b) {
    if (s.empty() || !buffer_alloc(b, static_cast<intptr_t>(s.size()))) return false;
    memcpy(b->data, s.data(), s.size());
    b->length = static_cast<intptr_t>(s.size());
    return true;
}

// One piece to the port; a refused piece is released here.
bool send_piece(int port, Buffer* b) {
    if (port_write(port, b)) return true;
    buffer_release(b);
    return false;
}

} // namespace

// The outcome is not reported: an empty or refused trailer, or one there is no memory for, is
// simply not sent.
void lp_send_trailer(int printer, int port, PortClaim* claim) {
    Buffer b;
    if (buffer_of(job_trailer(printer, port, claim), &b)) send_piece(port, &b);
}

int lp_write(int printer, Buffer* buffer, int32_t) {
    int port = lp_claim_port(printer, 0);
    if (port < 0) return 0;
    PortClaim* c = port_claim(port);
    // Without wrapping, the data goes to the port unfiltered and uncopied, with neither header nor
    // filter state involved.
    if (!c->wrapping) {
        if (!port_write(port, buffer)) return 0;
        buffer_disown(buffer); // the port owns the storage now
        return 1;
    }
    // The flag is cleared only after the port has taken the header, so after a refusal the next
    // call sends it again. An empty header counts as sent.
    if (c->header_pending) {
        Buffer header;
        if (buffer_of(job_header(printer, port, c), &header) && !send_piece(port, &header))
            return 0;
        c->header_pending = 0;
    }

    const LpParams& lp = g_params.lp[printer];
    uint8_t flags = lp_page_flags(printer);
    Pieces list{*buffer};
    bool callers = true; // list[0] is still the caller's Buffer
    // Runs one filter over the whole list and replaces the list by its output. The input can be
    // released only after the filter has read it. list[0] shares its storage with the caller's
    // Buffer at first, so just one of the two is released.
    auto run = [&](auto filter) {
        PieceWriter out;
        filter(const_cast<const Pieces&>(list), out);
        if (callers) {
            buffer_release(buffer);
            list.clear();
            callers = false;
        } else {
            release_all(list);
        }
        list = out.finish(); // on short memory, the data passes on as far as it was filtered
    };

    if (!decoded(lp.search).empty()) {
        std::vector<std::string> search = split_parts(lp.search);
        std::vector<std::string> replace = split_parts(lp.replace);
        // The pairs run one after another, each over the output of the one before: with "a;;b" and
        // "b;;c", an "a" ends up as "c". The bound SEARCH_PAIRS is also the size of match_lengths.
        for (size_t n = 0; n < search.size() && n < SEARCH_PAIRS; ++n) {
            if (search[n].empty()) continue; // an empty search text matches nothing
            // Missing replacements fall back to the last one given. An empty replace text yields
            // one empty part, so every match is then deleted.
            const std::string& with = replace[n < replace.size() ? n : replace.size() - 1];
            run([&](const Pieces& in, PieceWriter& out) {
                search_pass(in, out, search[n], with, &c->match_lengths[n]);
            });
        }
    }
    // The order matters: the dump shows the carriage returns added here, and the page filters
    // after it see the dump's text and not the raw bytes.
    if (lp.crlf) run([&](const Pieces& in, PieceWriter& out) { crlf_filter(in, out); });
    if (lp.hexdump) run([&](const Pieces& in, PieceWriter& out) { hexdump_filter(in, out, c); });
    if (lp.ascii_ps) run([&](const Pieces& in, PieceWriter& out) { ascii_ps_filter(in, out, c); });
    if (flags & LP_PAGE_DATAMAX)
        run([&](const Pieces& in, PieceWriter& out) { datamax_filter(in, out, c); });
    if (flags & (LP_PAGE_ZPL | LP_PAGE_EPL)) {
        // ZPL wins when both flags are set, as in job_header and job_trailer.
        bool zpl = flags & LP_PAGE_ZPL;
        run([&](const Pieces& in, PieceWriter& out) { label_text_filter(in, out, c, zpl); });
    }
    if (flags & LP_PAGE_EPSON)
        run([&](const Pieces& in, PieceWriter& out) { epson_filter(in, out); });

    // The list may be empty, for instance when 5 bytes only went into an unfinished dump line; the
    // call still returns 1.
    for (size_t k = 0; k < list.size(); ++k) {
        if (list[k].length <= 0) {
            buffer_release(callers ? buffer : &list[k]);
            continue;
        }
        if (port_write(port, &list[k])) {
            if (callers) buffer_disown(buffer);
            continue;
        }
        // Pieces before k already belong to the port, so only k and those after it are released.
        // An unfiltered Buffer is left to the caller, who releases it after a 0.
        if (!callers) {
            for (size_t j = k; j < list.size(); ++j)
                buffer_release(&list[j]);
        }
        return 0;
    }
    return 1;
}
