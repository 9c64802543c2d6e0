// Fuzzes what a printer sends on its trap channel: the TLV reader over reads of any size, then
// each TLV as a printer trap into the alert and counter tables, with every recipient listening
// (the mails are composed and dropped, the trap destinations have no address). Whatever the
// printer sends, the reader stays within the buffer and the tables within their entries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_peer.h"
#include "kernel/kernel.h"
#include "mail/printer_alert_mail.h"
#include "params/params.h"
#include "printing/ports/ports_internal.h"
#include "printing/ports/printer_alerts.h"
#include "snmp/printer_channel.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct TrapChannel : PeripheralIO {
    std::vector<std::string> pieces;
    size_t next = 0;
    size_t offset = 0;
};

int channel_read(PeripheralIO* p, int, void* buf, size_t n, Ticks) {
    auto* c = static_cast<TrapChannel*>(p);
    if (c->next >= c->pieces.size()) return 0;
    const std::string& piece = c->pieces[c->next];
    size_t k = std::min(n, piece.size() - c->offset);
    memcpy(buf, piece.data() + c->offset, k);
    c->offset += k;
    if (c->offset == piece.size()) {
        ++c->next;
        c->offset = 0;
    }
    return int(k);
}

size_t g_mailed = 0;

// Composes each recipient's mail and touches every byte: a subject or body that ran past its
// block (one of its own exact size) shows up under ASan.
template <typename Compose> void drop_mails(Compose compose) {
    constexpr size_t kBlock = 2048;
    for (int k = 1; k <= 2; ++k) {
        auto block = std::make_unique<char[]>(kBlock);
        const char* body = nullptr;
        size_t length = 0;
        if (!compose(k, block.get(), kBlock, &body, &length)) continue;
        for (const char* s = block.get(); *s; ++s)
            g_mailed += uint8_t(*s);
        for (size_t i = 0; i < length; ++i)
            g_mailed += uint8_t(body[i]);
    }
}

void drop_alert_mails(const PrinterAlertReport& report) {
    drop_mails([&](int k, char* block, size_t size, const char** body, size_t* length) {
        return printer_alert_mail_compose(report, k, block, size, body, length);
    });
}

void drop_counter_mails(const PrinterCounterReport& report) {
    drop_mails([&](int k, char* block, size_t size, const char** body, size_t* length) {
        return printer_counter_mail_compose(report, k, block, size, body, length);
    });
}

void set_up() {
    static bool done = false;
    if (done) return;
    done = true;
    port_tables_init();
    static char everyone[] = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,30,40,50,60,63";
    static char address[] = "ops@example.org";
    g_params.nf_mail_addr1 = g_params.nf_mail_addr2 = address;
    g_params.nf_mail_pr1 = g_params.nf_mail_pr2 = 1;
    g_params.nf[0].mail_list1 = g_params.nf[0].mail_list2 = everyone;
    g_params.nf[0].mAccPCnt1 = 1;
    g_params.nf[0].mAccPCntIdx1 = 2;
    static PrinterAlertFollower mails;
    mails.wants_alert = printer_alert_mail_wanted;
    mails.wants_counter = printer_counter_mail_wanted;
    mails.alert = drop_alert_mails;
    mails.counter = drop_counter_mails;
    printer_alert_follower_add(&mails);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up();
    static TrapChannel channel;
    channel.ops = &g_base_port_ops;
    static PortOps ops = [] {
        PortOps o = g_base_port_ops;
        o.read = channel_read;
        return o;
    }();
    channel.ops = &ops;
    channel.pieces = fuzz_chunks(data, size);
    channel.next = channel.offset = 0;
    // A buffer of its own exact size: ASan sees any write past it.
    constexpr size_t kBuffer = 512;
    auto buf = std::make_unique<uint8_t[]>(kBuffer);
    for (int messages = 0; messages < 64; ++messages) {
        int n = prtchan_read(&channel, 1, buf.get(), kBuffer, 1);
        check(n <= int(kBuffer));
        if (n == 0 || n == PRTCHAN_FAILED) break;
        if (n < 0) continue;
        auto copy = std::make_unique<uint8_t[]>(size_t(n));
        memcpy(copy.get(), buf.get(), size_t(n));
        prtchan_trap_receive(0, copy.get(), size_t(n));
    }
    // The whole input as one message too.
    auto whole = std::make_unique<uint8_t[]>(size ? size : 1);
    memcpy(whole.get(), data, size);
    prtchan_trap_receive(0, whole.get(), size);
    for (int code = 0; code < PRTCHAN_ALERTS; ++code)
        check(prtchan_alert(0, code)->text.size() <= SNMP_VALUE_MAX);
    prtchan_tables_clear();
    return 0;
}
