// Subscriptions and the notifier: the subscription groups of a request (events kept, statuses,
// mailto checks), the caps, the subscription operations, and the notification texts that a
// fake mail sender receives for printer and job events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/fake_source.h"
#include "printing/ipp/ipp.h"
#include "printing/jobs/job_fixture.h"

namespace {

// The encoders build on each other: u16 and u32 write big-endian numbers, attr wraps one value,
// and request and sub_group join attributes into a body. Here 300 becomes the bytes 01 2C. Bits
// above the sixteenth are lost, so a length must stay below 65536.
std::string u16(size_t v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

std::string u32(uint32_t v) {
    return u16(v >> 16) + u16(v & 0xFFFF);
}

// The layout is tag byte, name length, name, value length, value. An empty name writes the length
// 00 00, which the protocol reads as one more value of the attribute before it.
std::string attr(int tag, const std::string& name, const std::string& value) {
    return std::string(1, static_cast<char>(tag)) + u16(name.size()) + name + u16(value.size()) +
           value;
}

std::string integer(const std::string& name, uint32_t v) {
    return attr(TAG_INTEGER, name, u32(v));
}

// Only the first value carries the name; the later ones go out with an empty name and so join it.
// An empty list gives an empty string, so the attribute is left out altogether.
std::string keywords(const std::string& name, const std::vector<std::string>& values) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i)
        out += attr(TAG_KEYWORD, i == 0 ? name : "", values[i]);
    return out;
}

// A request to lp1 with its operation attributes and the groups behind them.
std::string request(int operation, const std::string& op_extra, const std::string& groups = "",
                    const std::string& user = "ann") {
    // The header is version 1.1, the operation code and request id 7. The byte 01 opens the
    // operation attributes, so op_extra still belongs to them, while groups must bring its own
    // opening byte. The byte 03 ends the attributes.
    return u16(0x0101) + u16(static_cast<size_t>(operation)) + u32(7) + "\x01" +
           attr(TAG_CHARSET, "attributes-charset", "utf-8") +
           attr(TAG_LANGUAGE, "attributes-natural-language", "en-us") +
           attr(TAG_URI, "printer-uri", "ipp://10.0.0.1/ipp/lp1") +
           attr(TAG_NAME, "requesting-user-name", user) + op_extra + groups + "\x03";
}

// The byte 06 opens a subscription group, and extra lands inside it behind the recipient. Joining
// several results therefore asks for several subscriptions in one request.
std::string sub_group(const std::string& recipient, const std::string& extra = "") {
    return "\x06" + attr(TAG_URI, "notify-recipient-uri", recipient) + extra;
}

// One decoded response attribute.
struct Attr {
    // The delimiter tag under which the value stood, so a test can tell an operation attribute
    // from one in a subscription group.
    int group;
    int tag;
    std::string name;
    std::string value;
    // Folds the bytes big-endian, so 00 00 00 3C gives 60. An empty value gives 0, and of a value
    // longer than four bytes only the last four count. The unsigned char keeps bytes from 0x80 up
    // from being sign-extended.
    uint32_t number() const {
        uint32_t v = 0;
        for (unsigned char ch : value)
            v = (v << 8) | ch;
        return v;
    }
};

struct Answer {
    int status = -1;
    std::vector<Attr> attrs;

    // A negative group matches every group. The pointers lead into attrs, so the Answer must be
    // kept in a variable for as long as they are used.
    std::vector<const Attr*> all(const std::string& name, int group = -1) const {
        std::vector<const Attr*> out;
        for (const Attr& a : attrs)
            if (a.name == name && (group < 0 || a.group == group)) out.push_back(&a);
        return out;
    }
};

// Decodes a response body: each value under its name (additional values repeat the name).
Answer decode(const std::string& body) {
    Answer a;
    // The status follows the two version bytes, high byte first. Without the casts a byte from
    // 0x80 up would turn negative and spoil the result. The body must hold at least these four
    // bytes.
    a.status =
        static_cast<int>((static_cast<uint8_t>(body[2]) << 8) | static_cast<uint8_t>(body[3]));
    // Version, status and request id fill the first eight bytes; the first group tag comes next.
    size_t i = 8;
    int group = 0;
    std::string name;
    while (i < body.size()) {
        int tag = static_cast<uint8_t>(body[i++]);
        if (tag == TAG_END) break;
        // Tags below 0x10 open a group and have no lengths behind them, so reading lengths here
        // would put the rest of the body out of step. The marker entry keeps even an empty group
        // visible in attrs.
        if (tag < 0x10) {
            group = tag;
            a.attrs.push_back({group, 0, "<group>", ""});
            continue;
        }
        size_t n = (static_cast<uint8_t>(body[i]) << 8) | static_cast<uint8_t>(body[i + 1]);
        i += 2;
        // A name length of zero means a further value of the same attribute, so the last name
        // stays in force. all() then finds each value of a list under that one name.
        if (n) name = body.substr(i, n);
        i += n;
        size_t v = (static_cast<uint8_t>(body[i]) << 8) | static_cast<uint8_t>(body[i + 1]);
        i += 2;
        a.attrs.push_back({group, tag, name, body.substr(i, v)});
        i += v;
    }
    return a;
}

// Holds copies of the three texts, so the checks do not depend on the notifier's buffers after the
// send returns.
struct Mail {
    std::string to, subject, body;
};
std::vector<Mail> g_mails;
// When set, this runs inside each send, which lets a test change the subscription list while the
// notifier is in the middle of its work.
int (*g_during_send)() = nullptr;

int fake_send(const char* to, const char* subject, const char* body) {
    // The mail is recorded before the hook runs, so the count includes the mail during which the
    // hook changed something.
    g_mails.push_back({to, subject, body});
    if (g_during_send) g_during_send();
    return 0;
}
IppMailSender g_fake_sender{{}, fake_send};

// Requests go straight into the dispatcher through an in-memory source, and the answer is decoded
// from the connection's output buffer. The base fixture supplies the job table, the fake port and
// the clock.
class IppSubscriptions : public JobTableTest {
  public:
    void SetUp() override {
        JobTableTest::SetUp();
        ipp_keywords_init();
        // The mails and the hook are globals and outlive a test, so both are reset before the
        // sender is added.
        g_mails.clear();
        g_during_send = nullptr;
        ipp_mail_sender_add(&g_fake_sender);
    }
    void TearDown() override {
        Node* head = ipp_subscription_list();
        // Subscriptions live in a global list, and leftovers would count against the caps of the
        // next test. The loop takes the first node until only the head remains, so it ends only
        // because each removal unlinks its node.
        while (!head->empty())
            ipp_subscription_remove(static_cast<IppSubscription*>(head->next));
        // One test has already removed the sender by the time this runs, so a second removal must
        // do no harm.
        ipp_mail_sender_remove(&g_fake_sender);
        JobTableTest::TearDown();
    }

    // Runs one request through the operation and the response writer.
    static Answer run(const std::string& body) {
        // The source owns the session and the connection merely borrows it, which is why the
        // pointer is cleared again before both go out of scope.
        FakeSource source({body});
        IppConnection c;
        c.stream.tls = &source.session;
        // No HTTP header is read on this path, so the body length is set by hand.
        c.content_length = static_cast<int32_t>(body.size());
        // The dispatcher must come first: it carries out the operation, and the response writer
        // then turns the outcome into the bytes in c.out.
        ipp_dispatch(c);
        ipp_response(c);
        // The answer is binary and contains zero bytes, so it is copied by its length and not as a
        // C string.
        std::string out(reinterpret_cast<char*>(c.out), c.out_length);
        c.stream.tls = nullptr;
        buffer_release(&c.stream.chunk);
        return decode(out);
    }

    // Gives -1 when the answer holds no subscription id. Callers check for an id above 0 before
    // they look the subscription up.
    static int32_t create_printer_sub(const std::string& recipient, const std::string& extra = "",
                                      const std::string& user = "ann") {
        Answer a =
            run(request(OP_CREATE_PRINTER_SUBSCRIPTIONS, "", sub_group(recipient, extra), user));
        auto ids = a.all("notify-subscription-id");
        return ids.empty() ? -1 : static_cast<int32_t>(ids[0]->number());
    }

    static PrintJob* processing_job(const char* name) {
        PrintJob* job = job_init(job_alloc(), 0);
        job_set_name(job, name);
        // The function returns a value, and the ASSERT macros work only in functions returning
        // void, so a failed start is reported but does not stop the test.
        EXPECT_EQ(1, job_start(job, 0));
        return job;
    }
};

struct GroupCase {
    const char* name;
    std::string group;
    // The status of the whole answer. It can differ from the status of the single subscription: an
    // ignored time interval leaves the request at plain OK and shows only in sub_status.
    int request_status;
    int sub_status; // notify-status-code, 0 when none is given
    bool linked;
};

TEST_F(IppSubscriptions, SubscriptionGroupsGiveTheirStatus) {
    // Nine values with one repeat, so eight different events are asked for, more than the seven
    // values that are looked at.
    std::vector<std::string> nine = {
        "printer-state-changed", "printer-stopped",   "job-state-changed",
        "job-created",           "job-completed",     "job-stopped",
        "printer-stopped",       "printer-restarted", "job-progress"};
    // Seven values, the last repeating the third. The list just fits the limit, so no status about
    // too many events may appear.
    std::vector<std::string> eight_good = {
        "printer-state-changed", "printer-stopped", "job-state-changed", "job-created",
        "job-completed",         "job-stopped",     "job-state-changed"};
    // A refused recipient or charset fails the request and creates nothing, while surplus events
    // or an ignored attribute still create the subscription. The refused mailto forms show that a
    // recipient must be one bare address, without header fields, line breaks or a second address.
    const GroupCase cases[] = {
        {"plain mailto", sub_group("mailto:ann@example.com"), IPP_OK, 0, true},
        {"mailto with slashes", sub_group("mailto://ann@example.com"), IPP_OK, 0, true},
        {"http recipient", sub_group("http://example.com/x"), IPP_URI_SCHEME_NOT_SUPPORTED, 0,
         false},
        {"mailto with a header part", sub_group("mailto:ann@example.com?bcc=eve@evil.org"),
         IPP_URI_SCHEME_NOT_SUPPORTED, 0, false},
        {"mailto with CR LF", sub_group("mailto:ann@example.com\r\nBcc: eve@evil.org"),
         IPP_URI_SCHEME_NOT_SUPPORTED, 0, false},
        {"two recipients", sub_group("mailto:ann@example.com,eve@evil.org"),
         IPP_URI_SCHEME_NOT_SUPPORTED, 0, false},
        {"no recipient", "\x06" + keywords("notify-events", {"job-completed"}), IPP_BAD_REQUEST, 0,
         false},
        {"charset", sub_group("mailto:a@b.c", attr(TAG_CHARSET, "notify-charset", "koi8-r")),
         IPP_CHARSET_NOT_SUPPORTED, 0, false},
        {"time interval", sub_group("mailto:a@b.c", integer("notify-time-interval", 5)), IPP_OK,
         IPP_OK_IGNORED, true},
        {"nine events", sub_group("mailto:a@b.c", keywords("notify-events", nine)),
         IPP_OK_TOO_MANY_EVENTS, IPP_OK_TOO_MANY_EVENTS, true},
        {"repeats are no extra events",
         sub_group("mailto:a@b.c", keywords("notify-events", eight_good)), IPP_OK, 0, true},
    };
    for (const GroupCase& k : cases) {
        Answer a = run(request(OP_CREATE_PRINTER_SUBSCRIPTIONS, "", k.group));
        EXPECT_EQ(k.request_status, a.status) << k.name;
        EXPECT_EQ(k.linked ? 1u : 0u, a.all("notify-subscription-id").size()) << k.name;
        auto codes = a.all("notify-status-code");
        // A missing status attribute counts as 0, the same value the table uses for a subscription
        // without remarks.
        EXPECT_EQ(k.sub_status, codes.empty() ? 0 : static_cast<int>(codes[0]->number())) << k.name;
    }
}

TEST_F(IppSubscriptions, NineEventsKeepSevenAndDefaultsFillAnEmptyList) {
    // The repeat stands in seventh place with two new names behind it. Cutting to seven values and
    // then dropping the repeat leaves 6; dropping repeats first would leave 7, so the count below
    // pins down the order of the two steps.
    std::vector<std::string> nine = {
        "job-stopped",       "job-completed",     "job-created",
        "job-state-changed", "printer-stopped",   "printer-state-changed",
        "job-stopped",       "printer-restarted", "job-progress"};
    int32_t id = create_printer_sub("mailto:a@b.c", keywords("notify-events", nine));
    ASSERT_GT(id, 0);
    IppSubscription* sub = ipp_subscription_find(id);
    ASSERT_NE(nullptr, sub);
    EXPECT_EQ(6, sub->event_count); // seven values looked at, one of them a repeat
    // Without notify-events the subscription gets two default events, and the checks fix their
    // order as well.
    int32_t plain = create_printer_sub("mailto:a@b.c");
    IppSubscription* defaults = ipp_subscription_find(plain);
    ASSERT_NE(nullptr, defaults);
    ASSERT_EQ(2, defaults->event_count);
    EXPECT_EQ(KW_PRINTER_STATE_CHANGED, defaults->events[0]);
    EXPECT_EQ(KW_JOB_STATE_CHANGED, defaults->events[1]);
}

TEST_F(IppSubscriptions, RequestAndTableCaps) {
    // One group above the limit of sixteen for a request. The count of 0 afterwards shows that the
    // request is refused as a whole and the first sixteen are not kept.
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += sub_group("mailto:a@b.c");
    Answer a = run(request(OP_CREATE_PRINTER_SUBSCRIPTIONS, "", seventeen));
    EXPECT_EQ(IPP_TOO_MANY_SUBSCRIPTIONS, a.status);
    EXPECT_EQ(0, ipp_subscription_count());

    std::string sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen += sub_group("mailto:a@b.c");
    // Fills the table with the largest allowed requests. The count reaches the cap exactly only
    // while IPP_SUBS_MAX is a multiple of 16.
    for (int i = 0; i < IPP_SUBS_MAX / 16; ++i)
        EXPECT_EQ(IPP_OK, run(request(OP_CREATE_PRINTER_SUBSCRIPTIONS, "", sixteen)).status);
    EXPECT_EQ(IPP_SUBS_MAX, ipp_subscription_count());
    a = run(request(OP_CREATE_PRINTER_SUBSCRIPTIONS, "", sub_group("mailto:a@b.c")));
    EXPECT_EQ(IPP_TOO_MANY_SUBSCRIPTIONS, a.status); // the table is full
    EXPECT_EQ(IPP_SUBS_MAX, ipp_subscription_count());
}

TEST_F(IppSubscriptions, ValidateJobMakesNone) {
    // The group itself is valid, so the answer is OK, yet validation may leave no trace in the
    // table and may hand out no id.
    Answer a = run(request(OP_VALIDATE_JOB, "", sub_group("mailto:a@b.c")));
    EXPECT_EQ(IPP_OK, a.status);
    EXPECT_EQ(0, ipp_subscription_count());
    EXPECT_TRUE(a.all("notify-subscription-id").empty());
}

TEST_F(IppSubscriptions, OperationsFindRenewListAndCancel) {
    int32_t mine = create_printer_sub("mailto:a@b.c", integer("notify-lease-duration", 60));
    int32_t theirs = create_printer_sub("mailto:b@b.c", "", "bob");
    ASSERT_GT(mine, 0);
    // Ids rise in the order of creation.
    ASSERT_GT(theirs, mine);
    PrintJob* job = processing_job("j");
    Answer made = run(request(OP_CREATE_JOB_SUBSCRIPTIONS, integer("notify-job-id", job->id),
                              sub_group("mailto:c@b.c")));
    ASSERT_EQ(IPP_OK, made.status);
    int32_t job_sub = static_cast<int32_t>(made.all("notify-subscription-id")[0]->number());

    Answer got =
        run(request(OP_GET_SUBSCRIPTION_ATTRIBUTES, integer("notify-subscription-id", mine)));
    ASSERT_EQ(IPP_OK, got.status);
    // The group filter makes sure the recipient comes back inside a subscription group and not
    // merely somewhere in the answer.
    EXPECT_EQ("mailto:a@b.c", got.all("notify-recipient-uri", TAG_SUBSCRIPTION)[0]->value);
    EXPECT_EQ(60u, got.all("notify-lease-duration")[0]->number());
    EXPECT_EQ("ann", got.all("notify-subscriber-user-name")[0]->value);

    // Without a filter the list holds both printer subscriptions and the job subscription, whoever
    // made them.
    Answer list = run(request(OP_GET_SUBSCRIPTIONS, ""));
    EXPECT_EQ(3u, list.all("notify-subscription-id").size());
    // The boolean is a single byte of value 1. The request comes from bob, so only the
    // subscription made under that name remains.
    list = run(
        request(OP_GET_SUBSCRIPTIONS, attr(TAG_BOOLEAN, "my-subscriptions", "\x01"), "", "bob"));
    ASSERT_EQ(1u, list.all("notify-subscription-id").size());
    EXPECT_EQ(static_cast<uint32_t>(theirs), list.all("notify-subscription-id")[0]->number());
    list = run(request(OP_GET_SUBSCRIPTIONS, integer("notify-job-id", job->id)));
    ASSERT_EQ(1u, list.all("notify-subscription-id").size());
    EXPECT_EQ(static_cast<uint32_t>(job_sub), list.all("notify-subscription-id")[0]->number());

    // The new duration travels in a subscription group, unlike the id, which is an operation
    // attribute. A lease of 0 means one without end and is stored as expiry 0, not as the present
    // time plus 0.
    Answer renew = run(request(OP_RENEW_SUBSCRIPTION, integer("notify-subscription-id", mine),
                               "\x06" + integer("notify-lease-duration", 0)));
    EXPECT_EQ(IPP_OK, renew.status);
    EXPECT_EQ(0u, ipp_subscription_find(mine)->lease_expiry);
    // A job subscription lasts as long as its job and has no lease to renew.
    EXPECT_EQ(
        IPP_NOT_POSSIBLE,
        run(request(OP_RENEW_SUBSCRIPTION, integer("notify-subscription-id", job_sub))).status);
    EXPECT_EQ(IPP_NOT_FOUND,
              run(request(OP_GET_SUBSCRIPTION_ATTRIBUTES, integer("notify-subscription-id", 999)))
                  .status);
    // A missing id is a malformed request, which is kept apart from an id that names no
    // subscription.
    EXPECT_EQ(IPP_BAD_REQUEST, run(request(OP_CANCEL_SUBSCRIPTION, "")).status);
    EXPECT_EQ(
        IPP_OK,
        run(request(OP_CANCEL_SUBSCRIPTION, integer("notify-subscription-id", theirs))).status);
    EXPECT_EQ(nullptr, ipp_subscription_find(theirs));
    EXPECT_EQ(
        IPP_NOT_FOUND,
        run(request(OP_CANCEL_SUBSCRIPTION, integer("notify-subscription-id", theirs))).status);
    job_end(job);
}

struct PrinterCase {
    uint32_t word;
    const char* subject_word;
    const char* sentence;
};

TEST_F(IppSubscriptions, PrinterEventsMailTheirTexts) {
    ASSERT_GT(create_printer_sub("mailto://ann@example.com"), 0);
    std::string model = ipp_printer_model(0);
    // The order of the rows matters, because a mail goes out only when state or reason differs
    // from the event before. Low toner is a warning and leaves the printer accepting jobs, an open
    // cover takes precedence over a paper jam in the text, and an engine error has no reason text
    // of its own.
    const PrinterCase cases[] = {
        {PST_PAPER_EMPTY, "stopped", "has stopped with paper empty"},
        {PST_TONER_LOW, "ok", "is accepting jobs"},
        {PST_TONER_EMPTY, "stopped", "has stopped with toner empty"},
        {PST_COVER_OPEN | PST_PAPER_JAM, "stopped", "has stopped with cover open"},
        {PST_ENGINE_ERROR, "stopped", "has stopped"},
        {0, "ok", "is accepting jobs"},
    };
    for (const PrinterCase& k : cases) {
        // Each round must produce exactly one mail, so the earlier ones are dropped first.
        g_mails.clear();
        ipp_notify_printer_event(PrtEvent{0, k.word, 0});
        ASSERT_EQ(1u, g_mails.size()) << k.word;
        EXPECT_EQ("ann@example.com", g_mails[0].to);
        EXPECT_EQ("printer: " + model + " " + k.subject_word, g_mails[0].subject);
        EXPECT_EQ("printer " + model + " " + k.sentence, g_mails[0].body);
    }
    // Another printer port's event, and a change that keeps state and reason, send nothing.
    g_mails.clear();
    ipp_notify_printer_event(PrtEvent{3, PST_PAPER_EMPTY, 0});
    // The last row left the printer at ok, so a second word of 0 changes nothing.
    ipp_notify_printer_event(PrtEvent{0, 0, 0});
    EXPECT_TRUE(g_mails.empty());
}

TEST_F(IppSubscriptions, ALeaseEndsTheMailsAndTheSubscription) {
    int32_t id = create_printer_sub("mailto:a@b.c", integer("notify-lease-duration", 60));
    ASSERT_GT(id, 0);
    ipp_notify_printer_event(PrtEvent{0, PST_PAPER_EMPTY, 0});
    EXPECT_EQ(1u, g_mails.size());
    // One second past the 60 second lease. The next event does change the printer's state and
    // would be mailed if the lease still ran.
    advance(61 * TICKS_PER_SECOND);
    ipp_notify_printer_event(PrtEvent{0, 0, 0});
    EXPECT_EQ(1u, g_mails.size());
    EXPECT_EQ(nullptr, ipp_subscription_find(id));
}

TEST_F(IppSubscriptions, JobSubscriptionHearsItsJobEndAndIsRemoved) {
    // The line break in the name checks the cleaning of texts: CR and LF each become one space,
    // hence the two spaces in the expected subject, which stays on a single line.
    PrintJob* job = processing_job("report\r\nBcc: eve@evil.org");
    PrintJob* other = job_init(job_alloc(), 0);
    job_pending(other);
    Answer made =
        run(request(OP_CREATE_JOB_SUBSCRIPTIONS, integer("notify-job-id", job->id),
                    sub_group("mailto:a@b.c", keywords("notify-events", {"job-completed"}))));
    ASSERT_EQ(IPP_OK, made.status);
    int32_t id = static_cast<int32_t>(made.all("notify-subscription-id")[0]->number());
    // Neither event may be mailed: the first has the right job but an event not subscribed to, the
    // second the right event but another job.
    ipp_notify_job_event(JobEvent{job->id, JOB_PROCESSING});
    ipp_notify_job_event(JobEvent{other->id, JOB_COMPLETED});
    EXPECT_TRUE(g_mails.empty());
    job_end(job);
    // The end of the job alone must not remove the subscription, or its completion mail would be
    // lost. It goes only after the notifier has handled the final event, passed in by hand below.
    ASSERT_NE(nullptr, ipp_subscription_find(id));
    EXPECT_EQ(job->id, ipp_subscription_find(id)->job_id);
    EXPECT_EQ(JOB_COMPLETED, job->state);
    ipp_notify_job_event(JobEvent{job->id, job->state});
    ASSERT_EQ(1u, g_mails.size());
    EXPECT_EQ("print job: report  Bcc: eve@evil.org completed", g_mails[0].subject);
    EXPECT_EQ("job report  Bcc: eve@evil.org completed", g_mails[0].body);
    EXPECT_EQ(std::string::npos, g_mails[0].subject.find('\n'));
    EXPECT_EQ(nullptr, ipp_subscription_find(id));
    job_complete(other);
    // A finished job takes no new subscription.
    EXPECT_EQ(IPP_NOT_POSSIBLE,
              run(request(OP_CREATE_JOB_SUBSCRIPTIONS, integer("notify-job-id", job->id),
                          sub_group("mailto:a@b.c")))
                  .status);
}

// Empties the whole list from inside a send, including the subscription whose mail is just going
// out.
int cancel_all_during_send() {
    Node* head = ipp_subscription_list();
    while (!head->empty())
        ipp_subscription_remove(static_cast<IppSubscription*>(head->next));
    return 0;
}

TEST_F(IppSubscriptions, SubscriptionsCancelledWhileAMailGoesOutAreNotUsed) {
    ASSERT_GT(create_printer_sub("mailto:a@b.c"), 0);
    ASSERT_GT(create_printer_sub("mailto:b@b.c"), 0);
    g_during_send = cancel_all_during_send;
    // Both subscriptions match, but the first send removes them both. One mail shows that the
    // notifier does not go on to a subscription it picked before the send.
    ipp_notify_printer_event(PrtEvent{0, PST_PAPER_EMPTY, 0});
    EXPECT_EQ(1u, g_mails.size());
    EXPECT_EQ(0, ipp_subscription_count());
}

TEST_F(IppSubscriptions, WithoutASenderNotificationsAreDropped) {
    ASSERT_GT(create_printer_sub("mailto:a@b.c"), 0);
    ipp_mail_sender_remove(&g_fake_sender);
    ipp_notify_printer_event(PrtEvent{0, PST_PAPER_EMPTY, 0});
    EXPECT_TRUE(g_mails.empty());
    EXPECT_EQ(1, ipp_subscription_count()); // the subscription stays for a later sender
}

TEST(IppMailto, AddressesAndCleaning) {
    char address[64];
    // The scheme is matched without regard to case, and only the part behind the colon is copied
    // out.
    EXPECT_TRUE(ipp_mailto_address("MAILTO:ann@example.com", address, sizeof address));
    EXPECT_STREQ("ann@example.com", address);
    // Each entry breaks one rule: an address needs text on both sides of exactly one at sign, may
    // hold no space or angle bracket, and the scheme must stand at the very start.
    const char* bad[] = {"mailto:",         "mailto:ann",       "mailto:@x.org",
                         "mailto:a@",       "mailto:a b@x.org", "mailto:a@x.org>",
                         "mailto:<a@x.org", "mailto:a@b@c",     "xmailto:a@b.c"};
    for (const char* uri : bad)
        EXPECT_FALSE(ipp_mailto_address(uri, address, sizeof address)) << uri;
    // Cleaning works in place, so the text must be a writable array. Each control character
    // becomes one space and the length stays at six.
    char text[] = "a\r\nb\tc";
    ipp_mail_clean(text);
    EXPECT_STREQ("a  b c", text);
}

} // namespace
