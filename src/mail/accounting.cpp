// Task "Accounting": job-history and page-counter mails by count and by time.
#include "mail/accounting.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text_out.h"
#include "codecs/ber.h"
#include "mail/mail.h"
#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "product/product.h"
#include "ui/ui.h"

namespace {

// The listing is written from HISTORY_OFFSET on, so job_history_page may use 32000 - 64 = 31936
// bytes of the block.
constexpr size_t HISTORY_BLOCK = 32000;
constexpr size_t HISTORY_OFFSET = 64;
constexpr size_t COUNTER_BLOCK = 2048;
constexpr int UNREPORTED_WAKE = 63; // more unreported jobs: the history is nearly all unreported

// The two flags are set once by settle when the task starts; the tick stamps and page counts move
// with each mail. Only the task's own code touches this state, while accounting_job_ended works on
// the job counts alone.
struct Recipient {
    bool history = false;
    bool pages = false;
    Ticks history_at = 0;
    Ticks pages_at[PORT_COUNT] = {};
    // Page count at the last mail sent for pages, 0 after settle. With a setting of 100 and a
    // printer at 5000, the first pass therefore mails at once and stores 5000; the next such mail
    // is due at 5100.
    uint32_t pages_sent[PORT_COUNT] = {};
};

Recipient g_recipients[2];

const char* address_of(int k) {
    return k == 0 ? g_params.nf_mail_addr1 : g_params.nf_mail_addr2;
}

// Needs both the switch and a non-empty address; settle leaves the flags of a recipient without
// them clear, so the passes skip it.
bool recipient_on(int k) {
    const char* address = address_of(k);
    bool on = k == 0 ? g_params.nf_mail_pr1 : g_params.nf_mail_pr2;
    return on && address && address[0];
}

uint16_t history_hours(int k) {
    return k == 0 ? g_params.nf_mAccHistTime1 : g_params.nf_mAccHistTime2;
}
uint16_t history_count(int k) {
    return k == 0 ? g_params.nf_mAccHistCnt1 : g_params.nf_mAccHistCnt2;
}

struct PortSettings {
    bool on;
    uint16_t hours;
    uint16_t pages;
    uint16_t index;
};

PortSettings port_settings(int k, int port) {
    const NfParams& nf = g_params.nf[port];
    if (k == 0) return {nf.mAccPCnt1 != 0, nf.mAccPCntTime1, nf.mAccPCntCnt1, nf.mAccPCntIdx1};
    return {nf.mAccPCnt2 != 0, nf.mAccPCntTime2, nf.mAccPCntCnt2, nf.mAccPCntIdx2};
}

// False also for a port without an active peripheral or whose driver does not supply the query.
bool is_zelo(int port) {
    PeripheralIO* p = port_active(port);
    return p && p->ops && p->ops->is_zelo && p->ops->is_zelo(p);
}

// The printer's page count from its Printer MIB (prtMarkerLifeCount.1.1); false when none.
bool printer_page_count(int port, uint32_t* count) {
    static const uint8_t LIFE_COUNT[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x2B,
                                         0x0A, 0x02, 0x01, 0x04, 0x01, 0x01};
    SnmpOid oid;
    oid.length = sizeof LIFE_COUNT;
    memcpy(oid.content, LIFE_COUNT, sizeof LIFE_COUNT);
    SnmpValue value;
    if (port_mib_get(&oid, &value, port) != 0) return false;
    // More than four bytes would not fit the 32-bit count. On every false return *count is left as
    // it was.
    if (value.type == SNMP_T_NULL || value.length > 4) return false;
    *count = value.integer;
    return true;
}

// A port's page count; false when it has none (the port is skipped in this pass). Ports
// counted through the printer channel's table get no mail (page_counter_mail), so they are
// skipped here, as is a table entry outside the table.
bool page_count(int port, uint32_t* count) {
    if (is_zelo(port)) return false;
    return printer_page_count(port, count);
}

// Two independent triggers, each switched off by a setting of 0. A mail sent by either one
// restarts the period in hours.
void history_pass(int k, Recipient& r) {
    Ticks now = clock_ticks();
    uint16_t hours = history_hours(k);
    // The cast widens before multiplying: from 5966 hours on the product no longer fits 32 bits.
    // 24 hours give 8640000 ticks, and the mail is due only once more than that has passed.
    if (hours && now - r.history_at > static_cast<Ticks>(hours) * ACCOUNTING_HOUR) {
        // The stamp moves only when the mail was handed over. After a memory shortage the trigger
        // stays due and the next pass tries again.
        if (job_history_mail(k)) r.history_at = clock_ticks();
    }
    uint16_t count = history_count(k);
    // The count is read here, after a mail by time may have gone out, and not carried over from
    // before it.
    if (count && job_accounting_count(k) >= count) {
        if (job_history_mail(k)) r.history_at = clock_ticks();
    }
}

void pages_pass(int k, Recipient& r) {
    // Bounded by PORT_COUNT as well, because the port indexes the arrays in Recipient.
    for (int port = 0; port < ports_count() && port < PORT_COUNT; ++port) {
        PortSettings s = port_settings(k, port);
        if (!s.on || (port_status_word(port) & PORT_STATUS_NO_SELECT)) continue;
        uint32_t count = 0;
        // The printer is asked before either trigger is tested, so a port that gives no count gets
        // no mail by time either.
        if (!page_count(port, &count)) continue;
        Ticks now = clock_ticks();
        if (s.hours && now - r.pages_at[port] > static_cast<Ticks>(s.hours) * ACCOUNTING_HOUR) {
            // A mail by time leaves pages_sent alone. With 1000 stored and a setting of 100, a
            // timed mail at 1040 does not shift the next page mail, still due at 1100.
            if (page_counter_mail(k, port, count)) r.pages_at[port] = clock_ticks();
        }
        // Unsigned subtraction also copes with a counter that went back, as after a change of
        // printer: 10 - 5000 wraps to 4294962306, which exceeds any setting, so a mail goes out
        // and 10 becomes the new base.
        if (s.pages && count - r.pages_sent[port] >= s.pages) {
            if (page_counter_mail(k, port, count)) {
                r.pages_at[port] = clock_ticks();
                r.pages_sent[port] = count;
            }
        }
    }
}

// Which mails are active; false when none is for either recipient.
bool settle() {
    bool any = false;
    Ticks now = clock_ticks();
    for (int k = 0; k < 2; ++k) {
        Recipient& r = g_recipients[k];
        // Clears what an earlier run of the task left behind, since g_recipients outlives it.
        r = Recipient{};
        if (!recipient_on(k)) continue;
        bool history_on = k == 0 ? g_params.nf_mAccHist1 : g_params.nf_mAccHist2;
        // The flags are decided only here, but the passes read hours, counts and port switches
        // afresh. A changed number takes effect in the running task, while a recipient whose flag
        // is clear stays out until the task starts again.
        r.history = history_on && (history_hours(k) || history_count(k));
        for (int port = 0; port < PORT_COUNT; ++port) {
            PortSettings s = port_settings(k, port);
            if (s.on && (s.hours || s.pages)) r.pages = true;
            // Stamped for ports that are off too, so one switched on later measures its hours from
            // the task's start and not from tick 0.
            r.pages_at[port] = now;
        }
        r.history_at = now;
        any = any || r.history || r.pages;
    }
    return any;
}

} // namespace

// Recipient 0 with 12 jobs up to id 340 on device X gives a subject ending in "X jobs:12 Rcpt:0
// lastId:340" and the name "jobhistory_X_0_jobs_12_lastId_340.txt". Text too long for its buffer
// is cut and still terminated.
void job_history_names(int k, int count, uint32_t last_id, char* subject, size_t subject_size,
                       char* name, size_t name_size) {
    const char* device = g_product.default_name;
    snprintf(subject, subject_size, "%s:%s jobs:%d Rcpt:%d lastId:%u",
             ui_text(TXT_JOB_HISTORY, 0, 0), device, count, k, static_cast<unsigned>(last_id));
    snprintf(name, name_size, "jobhistory_%s_%d_jobs_%d_lastId_%u.txt", device, k, count,
             static_cast<unsigned>(last_id));
}

int job_history_mail(int k) {
    auto* block = static_cast<char*>(malloc(HISTORY_BLOCK));
    if (!block) return 0;
    int count = job_accounting_count(k);
    uint32_t last_id = 0;
    // Points into the block: the body uses this address, but free needs the block's own.
    char* text = block + HISTORY_OFFSET;
    int length = job_history_page(text, HISTORY_BLOCK - HISTORY_OFFSET, 0, &last_id, k);
    char name[256];
    Buffer subject;
    if (!buffer_alloc(&subject, 256)) {
        free(block);
        return 0;
    }
    job_history_names(k, count, last_id, reinterpret_cast<char*>(subject.data), 256, name,
                      sizeof name);
    subject.length = static_cast<intptr_t>(strlen(reinterpret_cast<char*>(subject.data)));
    Buffer body;
    body.data = reinterpret_cast<uint8_t*>(text);
    body.length = length;
    // send_mail releases the subject on every path, so only the block is freed afterwards. The
    // result is not looked at: 1 means handed over, not delivered.
    send_mail(&g_mail, address_of(k), &subject, &body, name);
    free(block);
    return 1;
}

int page_counter_mail(int k, int port, uint32_t count) {
    if (is_zelo(port)) return 1;
    auto* block = static_cast<char*>(malloc(COUNTER_BLOCK));
    if (!block) return 1;
    Buffer subject;
    if (!buffer_alloc(&subject, 256)) {
        free(block);
        return 1;
    }
    // A null pointer must not reach the %s conversions below.
    const char* sys_name = g_params.sys_name ? g_params.sys_name : "";
    snprintf(reinterpret_cast<char*>(subject.data), 256, "%s %s@%s pages:%u",
             ui_text(TXT_PAGE_COUNTER, 0, 0), port_model(port), sys_name,
             static_cast<unsigned>(count));
    subject.length = static_cast<intptr_t>(strlen(reinterpret_cast<char*>(subject.data)));
    TextOut out(block, COUNTER_BLOCK);
    // Ports count from 0 inside and from 1 in the mail.
    out.put("Print server: %s\r\nPort: %d\r\nPrinter: %s\r\nModel: %s\r\nPage counter: %u\r\n",
            sys_name, port + 1, port_manufacturer(port), port_model(port),
            static_cast<unsigned>(count));
    Buffer body;
    body.data = reinterpret_cast<uint8_t*>(block);
    body.length = static_cast<intptr_t>(out.length);
    // Without an attachment name the text travels as the mail's own body.
    send_mail(&g_mail, address_of(k), &subject, &body, nullptr);
    free(block);
    return 1;
}

void accounting_task(intptr_t, intptr_t) {
    // Must precede the loop, which relies on the flags and stamps. If the task ends here,
    // accounting_job_ended no longer finds it and stops counting.
    if (!settle()) task_exit();
    for (;;) {
        // Event and time-out lead to the same full pass. At 360000 ticks an hour, 1000 ticks are
        // 10 seconds.
        task_wait(EV_JOB_ENDED, ACCOUNTING_PASS);
        for (int k = 0; k < 2; ++k) {
            Recipient& r = g_recipients[k];
            if (r.history) history_pass(k, r);
            if (r.pages) pages_pass(k, r);
        }
    }
}

void accounting_job_ended() {
    int task = task_find("Accounting");
    if (task < 0) return;
    for (int k = 0; k < 2; ++k) {
        // Counted up before the signal, so that the woken pass sees this job.
        int count = job_accounting_count_up(k);
        uint16_t setting = history_count(k);
        // The signal only brings the pass forward; history_pass applies its own tests again. With
        // a setting of 10 the tenth job wakes the task, with 0 the 64th does.
        if ((setting != 0 && count >= setting) || count > UNREPORTED_WAKE)
            task_signal(task, EV_JOB_ENDED);
    }
}

void accounting_start() {
    // A second task would share g_recipients with the first and send mails of its own.
    if (task_find("Accounting") >= 0) return;
    // Room for a TLS handshake with the mail server beside the job listing.
    task_create(accounting_task, 4096, 0, 0, "Accounting");
}
