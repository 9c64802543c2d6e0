// port_print_text: the text goes to the printer port as one heap copy; a refused copy is
// released (the ASan build checks there is no leak and no double release).
#include "pages_fixture.h"

#include "printing/lp/lp.h"

namespace {

// A port that collects what it is given in memory. With refuse set it turns each record down,
// which lets a test follow both ways a copy can end.
struct TextPort : PeripheralIO {
    std::string printed;
    int writes = 0;
    bool refuse = false;
};

TextPort* text_port(PeripheralIO* p) {
    // The cast is valid because these operations are installed only on port_, which is a TextPort.
    return static_cast<TextPort*>(p);
}

const PortOps& text_port_ops() {
    static const PortOps ops = [] {
        // The table starts as a copy of the base operations and only write is replaced, so the
        // port behaves like a plain one in everything else.
        PortOps o = g_base_port_ops;
        o.write = [](PeripheralIO* p, int, Buffer* record, Ticks) {
            TextPort* t = text_port(p);
            // A return of 0 leaves the record with the caller, so it must not be released here.
            if (t->refuse) return 0;
            t->writes += 1;
            t->printed.append(reinterpret_cast<char*>(record->data), size_t(record->length));
            // A port that takes a record also has to release it, and only after the bytes have
            // been copied out.
            port_release_buffer(p->port_index, record);
            return 1;
        };
        return o;
    }();
    return ops;
}

class PortPrintTextTest : public PagesTest {
  protected:
    void SetUp() override {
        PagesTest::SetUp();
        saved_lp_ = g_params.lp[0];
        port_claims_reset();
        pio_construct(&port_, 0, 0, "text");
        port_.ops = &text_port_ops();
        port_.connected = 1;
        port_set_active(0, &port_);
        g_params.lp[0].prt_port = 0;
        // Search, replace, line end, hex dump and PostScript filters are off, so the text should
        // reach the port byte for byte.
        g_params.lp[0].search = g_params.lp[0].replace = nullptr;
        g_params.lp[0].crlf = g_params.lp[0].hexdump = g_params.lp[0].ascii_ps = 0;
        lp_set_page_flags(0, 0);
    }
    void TearDown() override {
        // The tables are reset before the port is destroyed, so that no slot still points to it.
        port_tables_init();
        port_claims_reset();
        pio_destroy(&port_);
        g_params.lp[0] = saved_lp_;
        PagesTest::TearDown();
    }

    TextPort port_;
    LpParams saved_lp_{};
};

TEST_F(PortPrintTextTest, TakenTextArrivesWhole) {
    const std::string text = "Status Page\n\f";
    EXPECT_EQ(port_print_text(0, text.data(), text.size(), 500), 1);
    EXPECT_EQ(port_.writes, 1);
    EXPECT_EQ(port_.printed, text);
}

TEST_F(PortPrintTextTest, RefusedCopyIsReleased) {
    port_.refuse = true;
    EXPECT_EQ(port_print_text(0, "abc", 3, 500), 0);
    EXPECT_EQ(port_.printed, "");
}

TEST_F(PortPrintTextTest, RefusedAfterTheFiltersTookTheCopy) {
    // With wrapping on, the writer releases the caller's copy itself before the port refuses.
    port_claim(0)->wrapping = 1;
    port_claim(0)->header_pending = 0;
    g_params.lp[0].crlf = 1;
    port_.refuse = true;
    EXPECT_EQ(port_print_text(0, "a\nb\n", 4, 500), 0);
    port_.refuse = false;
    // The same text goes through after the refusal, so the refused job left nothing behind: 4
    // bytes go in and 6 come out, with a CR before each LF.
    EXPECT_EQ(port_print_text(0, "a\nb\n", 4, 500), 1);
    EXPECT_EQ(port_.printed, "a\r\nb\r\n");
}

TEST_F(PortPrintTextTest, UnknownPrinterRefuses) {
    EXPECT_EQ(port_print_text(9, "abc", 3, 500), 0);
    EXPECT_EQ(port_print_text(-1, "abc", 3, 500), 0);
}

} // namespace
