// Fixture for the printer pages: the capturing ports of the port-claim tests with status
// texts, Epson answers and port names added, a third port left empty, and the edition,
// port kinds, port names and UI language put back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pages/pages.h"
#include "printing/ports/port_names.h"
#include "ui/ui.h"
#include "printing/lp/lp_fixture.h"
#include "pages/printer_pages.h"

// The page text with every LF sent as CR LF, the way the logical printer's line-end wrapping
// sends it.
inline std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The clock line changes from second to second: it is left out of comparisons.
inline std::string without_clock_line(std::string text) {
    size_t at = text.find("Date and time");
    if (at == std::string::npos) return text;
    size_t start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = text.find('\n', at);
    text.erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    return text;
}

// The status page as the builders make it for a printer language.
inline std::string built_status_page(int language) {
    std::vector<char> buffer(20480);
    int length = status_contact_block(buffer.data(), buffer.size(), language, 0, 1);
    length += status_page_text(buffer.data() + length, buffer.size() - size_t(length), language);
    return std::string(buffer.data(), size_t(length));
}

// What a capturing port answers beyond the plain capture: a status text (control 3), an
// Epson status (5) and main system information (8); and what the logical printer 0 looked
// like when the first piece of a job arrived.
struct PageAnswers {
    std::string status_text;  // control 3; "ready on <port>" when empty
    std::string epson_status; // control 5; refused when empty
    std::string main_sysinfo; // control 8; refused when empty
    bool seen = false;        // a piece arrived since the last reset
    LpParams lp0_at_write{};  // logical printer 0 when the first piece arrived
    uint8_t flags_at_write = 0;
    std::function<void()> while_printing; // run when the first piece arrives
};

inline PageAnswers& page_answers() {
    static PageAnswers answers;
    return answers;
}

inline const PortOps& page_port_ops() {
    static const PortOps ops = [] {
        PortOps o = capture_ops();
        o.control = [](PeripheralIO* p, int handle, int code, intptr_t arg) {
            PageAnswers& a = page_answers();
            if (code == PCTL_STATUS_TEXT) {
                auto* out = reinterpret_cast<PortTextBuffer*>(arg);
                if (a.status_text.empty())
                    snprintf(out->text, out->size, "ready on %d", p->port_index);
                else
                    snprintf(out->text, out->size, "%s", a.status_text.c_str());
                return 0;
            }
            if (code == PCTL_EPSON_QUERY) {
                if (a.epson_status.empty()) return -1;
                auto* record = reinterpret_cast<Buffer*>(arg);
                size_t n = std::min(a.epson_status.size(), size_t(record->size));
                memcpy(record->data, a.epson_status.data(), n);
                record->length = intptr_t(n);
                return 0;
            }
            if (code == PCTL_MAIN_SYSINFO) {
                if (a.main_sysinfo.empty()) return -1;
                auto* out = reinterpret_cast<PortTextBuffer*>(arg);
                snprintf(out->text, out->size, "%s", a.main_sysinfo.c_str());
                return 0;
            }
            return capture_ops().control(p, handle, code, arg);
        };
        o.enqueue = [](PeripheralIO* p, Buffer* record) {
            PageAnswers& a = page_answers();
            if (!a.seen) {
                a.seen = true;
                a.lp0_at_write = g_params.lp[0];
                a.flags_at_write = lp_page_flags(0);
                if (a.while_printing) a.while_printing();
            }
            return capture_ops().enqueue(p, record);
        };
        return o;
    }();
    return ops;
}

class PrinterPagesTest : public LpTest {
  protected:
    void SetUp() override {
        LpTest::SetUp();
        saved_edition_ = g_edition;
        memcpy(saved_kinds_, g_port_kind, sizeof saved_kinds_);
        page_answers() = PageAnswers{};

        snprintf(g_product.product_name, sizeof g_product.product_name, "PS-Test 304");
        g_product.printer_ports = 3; // port 2 keeps the placeholder: nothing connected there
        g_port_kind[0] = PORT_KIND_USB;
        g_port_kind[1] = PORT_KIND_LPT;
        g_port_kind[2] = PORT_KIND_SERIAL;
        // The port names follow the kinds of the physical port objects.
        port_[0].kind = PORT_KIND_USB;
        port_[1].kind = PORT_KIND_LPT;
        pio_construct(&serial_slot_, 0, 2, "serial");
        serial_slot_.kind = PORT_KIND_SERIAL;
        port_set_physical(2, &serial_slot_);
        for (CapturePort& port : port_)
            port.ops = &page_port_ops();
        g_edition.byte[EDITION_HALVERN] = 0;
        g_params.sp_mode = PLANG_ASCII;
        language_select("en");
    }
    void TearDown() override {
        language_select("en");
        memcpy(g_port_kind, saved_kinds_, sizeof saved_kinds_);
        g_edition = saved_edition_;
        LpTest::TearDown();
    }

    // Sets a port's raw device ID and its command set.
    void set_device(int i, const char* id, const char* command_set) {
        snprintf(port_[i].raw_id, sizeof port_[i].raw_id, "%s", id);
        port_[i].raw_id_len = strlen(port_[i].raw_id);
        snprintf(port_[i].command_set, sizeof port_[i].command_set, "%s", command_set);
    }

    // Runs fn with standard output captured; returns what it printed there.
    template <typename Fn> static std::string stdout_of(Fn fn) {
        ::testing::internal::CaptureStdout();
        fn();
        return ::testing::internal::GetCapturedStdout();
    }

    EditionFlags saved_edition_{};
    uint8_t saved_kinds_[8] = {};
    PeripheralIO serial_slot_; // a physical port without a printer: only its name is shown
};
