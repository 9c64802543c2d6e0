// Task "ippn": printer events and job events run through the subscription list, and every
// subscription an event matches gets a notification mail through the installed mail sender.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "kernel/registry.h"
#include "params/params.h"
#include "printing/ipp/ipp.h"
#include "printing/lp/lp.h"

namespace {

constexpr int NOTIFIER_STACK = 2048;
constexpr size_t SUBJECT_MAX = 1000; // longest subject text
constexpr size_t BODY_MAX = 1008;    // the message block the body shares with nothing else

Registry<IppMailSender> g_senders{"IPP mail sender"};
bool g_told_no_sender = false;
bool g_registered = false;

// The notifier's job-event receiver.
JobListener& job_receiver() {
    static JobListener listener;
    return listener;
}

// Printer events for the notifier; dropped while nobody subscribed.
class IppPrinterSubscription : public PrtNotSubscription {
  public:
    IppPrinterSubscription() : PrtNotSubscription(ippn_task, "ippn", NOTIFIER_STACK) {}

    void post(const PrtEvent& event) override {
        if (ipp_subscription_list()->empty()) return;
        // Both receivers feed one task: a task started for job events takes these too.
        if (task_id < 0 && job_receiver().task_id >= 0) task_id = job_receiver().task_id;
        PrtNotSubscription::post(event);
        if (job_receiver().task_id < 0) job_receiver().task_id = task_id;
    }
};

IppPrinterSubscription& printer_receiver() {
    static IppPrinterSubscription subscription;
    return subscription;
}

bool printer_event(int keyword) {
    return keyword == KW_PRINTER_STATE_CHANGED || keyword == KW_PRINTER_STOPPED;
}

// The first of the subscription's events that applies (a KW_END entry applies to nothing),
// KW_END when none.
template <size_t N> int first_event(const IppSubscription& sub, const int (&applies)[N]) {
    for (int i = 0; i < sub.event_count; ++i)
        for (int a : applies)
            if (a != KW_END && sub.events[i] == a) return a;
    return KW_END;
}

bool printer_match(IppSubscription& sub, const PrtEvent& event) {
    if (ipp_subscription_is_expired(&sub)) return false;
    if (g_params.lp[sub.printer].prt_port != event.port) return false;
    int state = 0, reason = 0;
    ipp_printer_condition(sub.printer, static_cast<uint16_t>(event.status), &state, &reason);
    // Status bits that change neither state nor reason are no printer event.
    if (state == sub.printer_state && reason == sub.printer_reason) return false;
    sub.printer_state = state;
    sub.printer_reason = reason;
    const int applies[] = {KW_PRINTER_STATE_CHANGED, state == 5 ? KW_PRINTER_STOPPED : KW_END};
    int keyword = first_event(sub, applies);
    if (keyword == KW_END) return false;
    sub.last_event = keyword;
    return true;
}

bool job_match(IppSubscription& sub, const JobEvent& event) {
    if (ipp_subscription_is_expired(&sub)) return false;
    if (!sub.printer_sub && sub.job_id != event.id) return false;
    if (sub.printer_sub) {
        // A printer's subscription hears of that printer's jobs.
        const PrintJob* job = job_find(event.id);
        if (!job || job->physical || job->printer != sub.printer) return false;
    }
    if (!sub.printer_sub && event.state > JOB_STOPPED) sub.expired = 1;
    const int applies[] = {KW_JOB_STATE_CHANGED,
                           event.state <= JOB_PENDING_HELD ? KW_JOB_CREATED : KW_END,
                           event.state > JOB_STOPPED ? KW_JOB_COMPLETED : KW_END,
                           event.state == JOB_STOPPED ? KW_JOB_STOPPED : KW_END};
    int keyword = first_event(sub, applies);
    if (keyword == KW_END) return false;
    sub.last_event = keyword;
    sub.job_state = event.state;
    sub.job_id = event.id;
    return true;
}

const char* printer_word(int state) {
    if (state == 4) return "processing";
    return state == 5 ? "stopped" : "ok";
}

const char* printer_sentence(int state, int reason) {
    if (state == 3) return "is accepting jobs";
    if (state == 4) return "is processing";
    switch (reason) {
    case KW_MEDIA_EMPTY_ERROR:
        return "has stopped with paper empty";
    case KW_TONER_EMPTY_ERROR:
        return "has stopped with toner empty";
    case KW_COVER_OPEN_ERROR:
        return "has stopped with cover open";
    case KW_PAUSED_ERROR:
        return "has stopped because offline";
    default:
        return "has stopped";
    }
}

// A job state as the mails name it: waiting, printing (also held up), or done.
const char* job_word(int state) {
    if (state <= JOB_PENDING_HELD) return "created";
    return state <= JOB_STOPPED ? "processing" : "completed";
}

// Writes a text; an empty one when it does not fit.
bool put(char* to, size_t size, size_t max, const char* a, const char* b, const char* c,
         const char* d) {
    size_t limit = size < max + 1 ? size : max + 1;
    int n = snprintf(to, limit, "%s %s %s%s%s", a, b, c, d[0] ? " " : "", d);
    if (n < 0 || static_cast<size_t>(n) >= limit) {
        to[0] = '\0';
        return false;
    }
    return true;
}

bool is_mailto(const IppSubscription& sub) {
    return sub.recipient[0] != '\0';
}

// The first subscription created after the one with this id (ids grow along the list).
IppSubscription* next_after(int32_t id) {
    Node* head = ipp_subscription_list();
    for (Node* node = head->next; node != head; node = node->next) {
        auto* sub = static_cast<IppSubscription*>(node);
        if (sub->id > id) return sub;
    }
    return nullptr;
}

template <typename Event, typename Match> void walk(const Event& event, Match match) {
    int32_t id = 0;
    while (IppSubscription* sub = next_after(id)) {
        id = sub->id;
        if (match(*sub, event) && is_mailto(*sub)) ipp_notify_mail(*sub);
        // The mail dialogue may have let a request cancel it: look it up again.
        sub = ipp_subscription_find(id);
        if (sub && ipp_subscription_is_expired(sub)) ipp_subscription_remove(sub);
    }
}

bool local_char(int ch) {
    return isalnum(ch) || strchr("!#$&'*+-/=^_`{|}~.", ch) != nullptr;
}

bool domain_char(int ch) {
    return isalnum(ch) || ch == '-' || ch == '.';
}

} // namespace

void ipp_mail_clean(char* text) {
    for (char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = ' ';
}

bool ipp_mailto_address(const char* uri, char* address, size_t size) {
    address[0] = '\0';
    if (strncasecmp(uri, "mailto:", 7) != 0) return false;
    const char* p = uri + 7;
    if (strncmp(p, "//", 2) == 0) p += 2;
    const char* at = strchr(p, '@');
    if (!at || at == p || strchr(at + 1, '@') || at[1] == '\0' || at[1] == '.') return false;
    // One plain address: no header part ("?"), no list, no blanks or control bytes.
    for (const char* q = p; q < at; ++q)
        if (!local_char(static_cast<unsigned char>(*q))) return false;
    for (const char* q = at + 1; *q; ++q)
        if (!domain_char(static_cast<unsigned char>(*q))) return false;
    size_t n = strlen(p);
    if (n >= size) return false;
    memcpy(address, p, n + 1);
    return true;
}

bool ipp_mail_sender_add(IppMailSender* sender) {
    return g_senders.add(sender);
}

void ipp_mail_sender_remove(IppMailSender* sender) {
    g_senders.remove(sender);
}

bool ipp_notify_texts(const IppSubscription& sub, char* subject, size_t subject_size, char* body,
                      size_t body_size) {
    char model[64];
    snprintf(model, sizeof model, "%s", ipp_printer_model(sub.printer));
    ipp_mail_clean(model);
    if (printer_event(sub.last_event)) {
        bool a = put(subject, subject_size, SUBJECT_MAX, "printer:", model,
                     printer_word(sub.printer_state), "");
        bool b = put(body, body_size, BODY_MAX, "printer", model,
                     printer_sentence(sub.printer_state, sub.printer_reason), "");
        return a && b;
    }
    // The job's name as it is now; a record reused meanwhile has none to give.
    char name[128] = "";
    const PrintJob* job = job_find(sub.job_id);
    if (job) snprintf(name, sizeof name, "%s", job->name);
    ipp_mail_clean(name);
    const char* word = job_word(sub.job_state);
    bool a = put(subject, subject_size, SUBJECT_MAX, "print", "job:", name, word);
    bool b = put(body, body_size, BODY_MAX, "job", name, word, "");
    return a && b;
}

void ipp_notify_mail(const IppSubscription& sub) {
    char subject[SUBJECT_MAX + 1];
    char body[BODY_MAX + 1];
    char to[64];
    ipp_notify_texts(sub, subject, sizeof subject, body, sizeof body);
    snprintf(to, sizeof to, "%s", sub.recipient);
    const IppMailSender* sender = g_senders.first_with(&IppMailSender::send);
    if (!sender) {
        if (!g_told_no_sender) fprintf(stderr, "ippn: no mail sender, notifications dropped\n");
        g_told_no_sender = true;
        return;
    }
    // Copies only: the subscription may be gone when the sender returns.
    sender->send(to, subject, body);
}

void ipp_notify_printer_event(const PrtEvent& event) {
    walk(event, printer_match);
}

void ipp_notify_job_event(const JobEvent& event) {
    walk(event, job_match);
}

void ipp_notifier_init() {
    if (g_registered) return;
    g_registered = true;
    JobListener& jobs = job_receiver();
    jobs.entry = ippn_task;
    jobs.name = "ippn";
    jobs.stack_arg = NOTIFIER_STACK;
    job_listener_add(job_listener_list(), &jobs);
    prt_subscribe(prt_subscribers(), &printer_receiver());
}

void ippn_task(intptr_t, intptr_t) {
    int me = task_current_id();
    printer_receiver().task_id = me;
    job_receiver().task_id = me;
    do {
        while (const PrtEvent* taken = printer_receiver().take()) {
            PrtEvent event = *taken; // the ring slot may be reused while a mail goes out
            ipp_notify_printer_event(event);
        }
        while (const JobEvent* taken = job_receiver().take()) {
            JobEvent event = *taken;
            ipp_notify_job_event(event);
        }
    } while (task_take_events(EV_MESSAGE) != 0);
    // The next event starts the task again.
    printer_receiver().task_id = -1;
    job_receiver().task_id = -1;
}
