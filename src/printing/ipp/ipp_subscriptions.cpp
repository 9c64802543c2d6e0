// Subscription objects: reading the subscription groups of a request, linking them to their
// printer or job, the subscription operations and the subscription groups of a response.
#include <cstring>
#include <new>

#include "printing/ipp/ipp.h"

namespace {

// The head is a sentinel and not a subscription: walks start at its next node and end when they
// are back at the head. Being a function static, it is built on first use.
Node& subs_head() {
    static Node head;
    return head;
}

// Ids start at 1, because an id of 0 in an IppSubRef means that no linked subscription stands
// behind it.
int32_t g_next_id = 1;

// The attributes that the group keyword KW_SUBSCRIPTION_TEMPLATE expands to; sub_list stops at
// KW_END.
const int SUB_TEMPLATE[] = {KW_NOTIFY_RECIPIENT_URI,    KW_NOTIFY_EVENTS,
                            KW_NOTIFY_USER_DATA,        KW_NOTIFY_CHARSET,
                            KW_NOTIFY_NATURAL_LANGUAGE, KW_NOTIFY_LEASE_DURATION,
                            KW_NOTIFY_MAILTO_TEXT_ONLY, KW_END};
const int SUB_DESCRIPTION[] = {KW_NOTIFY_SUBSCRIPTION_ID,       KW_NOTIFY_SEQUENCE_NUMBER,
                               KW_NOTIFY_LEASE_EXPIRATION_TIME, KW_NOTIFY_PRINTER_UP_TIME,
                               KW_NOTIFY_PRINTER_URI,           KW_END};

// Keeps the highest status seen. This relies on the order of the IPP codes, where successes are
// the lowest numbers and errors lie above them, so a later warning cannot hide an earlier error.
void raise_status(IppSubscription& sub, int status) {
    if (status > sub.status) sub.status = status;
}

// Cuts the text to size - 1 bytes and terminates it in every case; size must be at least 1.
void copy_text(char* to, size_t size, const char* from) {
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}

bool charset_supported(int id) {
    return id == KW_UTF_8 || id == KW_US_ASCII || id == KW_ISO_8859_1;
}

// Records each attribute id once and keeps the list ended by KW_END. Ids beyond the limit are
// dropped.
void note_unsupported(IppSubscription& sub, int id) {
    for (int i = 0; i < sub.unsupported_count; ++i)
        if (sub.unsupported[i] == id) return;
    if (sub.unsupported_count >= IPP_SUBS_PER_REQUEST) return;
    sub.unsupported[sub.unsupported_count++] = static_cast<int16_t>(id);
    sub.unsupported[sub.unsupported_count] = KW_END;
}

// One value of "notify-events": the first seven values are looked at, further ones answer
// too-many-events; unsupported events are recorded, repeats ignored.
void add_event(IppSubscription& sub, int keyword) {
    // Counts every value given, repeats and unsupported ones too, so eight values raise the status
    // even if only one event was stored. That count also bounds event_count, leaving the last
    // array slot for KW_END.
    if (++sub.events_given > IPP_SUB_EVENTS) return raise_status(sub, IPP_OK_TOO_MANY_EVENTS);
    if (!ipp_event_supported(keyword)) return note_unsupported(sub, KW_NOTIFY_EVENTS);
    for (int i = 0; i < sub.event_count; ++i)
        if (sub.events[i] == keyword) return;
    sub.events[sub.event_count++] = static_cast<int16_t>(keyword);
    sub.events[sub.event_count] = KW_END;
}

// The events a subscription without "notify-events" gets.
void default_events(IppSubscription& sub) {
    sub.events[0] = KW_PRINTER_STATE_CHANGED;
    sub.events[1] = KW_JOB_STATE_CHANGED;
    sub.events[2] = KW_END;
    sub.event_count = 2;
}

// Keeps two forms: the cleaned URI, which answers repeat to the client, and the address taken from
// the URI as it came. has_recipient is set even when no address can be had, so the client hears
// about the scheme and not about a missing recipient.
void set_recipient(IppSubscription& sub, const char* uri) {
    copy_text(sub.recipient_uri, sizeof sub.recipient_uri, uri);
    ipp_mail_clean(sub.recipient_uri);
    sub.has_recipient = 1;
    if (!ipp_mailto_address(uri, sub.recipient, sizeof sub.recipient))
        raise_status(sub, IPP_URI_SCHEME_NOT_SUPPORTED);
}

// Brings a lease into 0..IPP_LEASE_MAX. A lease of 0 means no end: link and ipp_renew_subscription
// then set no expiry time.
int32_t clamp_lease(int32_t lease) {
    if (lease < 0) return 0;
    return lease > IPP_LEASE_MAX ? IPP_LEASE_MAX : lease;
}

// One attribute of a subscription group.
void group_attr(IppConnection& c, IppSubscription& sub, int name) {
    // A further value of the preceding attribute, whose name ipp_read_attribute still returns.
    // Only "notify-events" takes several values; those of other attributes are ignored, so the
    // first one stays.
    if (c.additional) {
        if (name == KW_NOTIFY_EVENTS && c.tag == TAG_KEYWORD) add_event(sub, c.value);
        return;
    }
    switch (name) {
    case KW_NOTIFY_RECIPIENT_URI:
        return set_recipient(sub, c.tag == TAG_URI ? c.text : "");
    case KW_NOTIFY_EVENTS:
        if (c.tag == TAG_KEYWORD) add_event(sub, c.value);
        return;
    case KW_NOTIFY_CHARSET:
        // An unsupported charset fails the subscription, but the field still gets UTF-8, so it
        // holds a valid keyword whenever it is written.
        if (!charset_supported(c.value)) raise_status(sub, IPP_CHARSET_NOT_SUPPORTED);
        sub.charset = charset_supported(c.value) ? c.value : KW_UTF_8;
        return;
    case KW_NOTIFY_USER_DATA:
        copy_text(sub.user_data, sizeof sub.user_data, c.text);
        return;
    case KW_NOTIFY_NATURAL_LANGUAGE:
        return; // accepted; notifications are written in "en-us"
    case KW_NOTIFY_LEASE_DURATION:
        // Only printer subscriptions have a lease; for a job subscription the attribute is
        // answered as unsupported.
        if (sub.printer_sub)
            sub.lease = clamp_lease(c.value);
        else
            note_unsupported(sub, name);
        return;
    case KW_NOTIFY_MAILTO_TEXT_ONLY:
        sub.text_only = c.value != 0;
        return;
    case KW_UNKNOWN:
        // For an unknown attribute ipp_read_attribute puts the name into c.text, in place of the
        // value. It is noted for the whole request, not for this subscription.
        return ipp_note_unknown(c, c.text);
    default:
        return note_unsupported(sub, name);
    }
}

// Renew-Subscription counts as a printer operation because its group carries a lease, which
// group_attr takes only for printer subscriptions.
bool printer_operation(int operation) {
    return operation == OP_CREATE_PRINTER_SUBSCRIPTIONS || operation == OP_RENEW_SUBSCRIPTION;
}

bool job_operation(int operation) {
    return operation == OP_PRINT_JOB || operation == OP_VALIDATE_JOB ||
           operation == OP_CREATE_JOB_SUBSCRIPTIONS;
}

// Drops the rest of a group this request has no room for.
void skip_group(IppConnection& c) {
    while (ipp_read_attribute(c) != KW_END) {
    }
}

// Moves a subscription from the request into the shared list. On success the list owns the object
// and the reference keeps only its id. When the list is full the reference stays the owner, and
// the raised status tells why.
void link(IppConnection& c, IppSubRef& ref) {
    IppSubscription* sub = ref.owned;
    if (ipp_subscription_count() >= IPP_SUBS_MAX)
        return raise_status(*sub, IPP_TOO_MANY_SUBSCRIPTIONS);
    sub->id = g_next_id++;
    if (g_next_id <= 0) g_next_id = 1;
    // A negative printer means that the request named none; the first printer stands in.
    sub->printer = c.printer >= 0 ? c.printer : 0;
    // The URI is copied, since ipp_printer_uri reuses its buffer. It keeps the form of the version
    // that the creating request used.
    copy_text(sub->printer_uri, sizeof sub->printer_uri,
              ipp_printer_uri(sub->printer, c.version, 0));
    // For Print-Job, ipp_subscriptions_set_job writes the id again once the job tries for its
    // port.
    if (!sub->printer_sub && c.job) sub->job_id = c.job->id;
    if (!sub->printer_sub && c.job) sub->job_state = c.job->state;
    // The expiry is a point on the ipp_up_time clock: a lease of 3600 taken at 500 ends at 4100.
    if (sub->lease > 0) sub->lease_expiry = ipp_up_time() + static_cast<uint32_t>(sub->lease);
    Node::append(&subs_head(), sub);
    ref.id = sub->id;
    ref.owned = nullptr;
}

// The subscription a reference stands for now, or null.
IppSubscription* resolve(const IppSubRef& ref) {
    // An unlinked object is reached by its pointer, a linked one by its id. The lookup gives null
    // once the subscription was removed, where a kept pointer would dangle.
    if (ref.owned) return ref.owned;
    return ref.id > 0 ? ipp_subscription_find(ref.id) : nullptr;
}

// Makes a reference to a subscription that the list already owns; the request must not free it. A
// full reference array takes no more.
void add_ref(IppConnection& c, IppSubscription* sub) {
    if (c.sub_count >= IPP_SUBS_PER_REQUEST) return;
    c.subs[c.sub_count++] = IppSubRef{nullptr, sub->id, IPP_OK};
}

// Removes leased-out printer subscriptions, so no answer lists one.
void purge_expired() {
    Node* head = &subs_head();
    for (Node* node = head->next; node != head;) {
        // The next node is fetched first, because removing the subscription frees the current one.
        Node* next = node->next;
        auto* sub = static_cast<IppSubscription*>(node);
        if (ipp_subscription_is_expired(sub)) ipp_subscription_remove(sub);
        node = next;
    }
}

// Only the first value carries the attribute name. The others pass KW_END instead, as IPP writes
// further values of one attribute without a name.
void write_events(IppConnection& c, const IppSubscription& sub) {
    int name = KW_NOTIFY_EVENTS;
    for (int i = 0; i < sub.event_count; ++i, name = KW_END)
        ipp_write_keyword_attr(c, TAG_KEYWORD, name, sub.events[i]);
}

// Declared ahead because sub_list and sub_attr call each other.
void sub_attr(IppConnection& c, const IppSubscription& sub, int id, bool* written);

void sub_list(IppConnection& c, const IppSubscription& sub, const int* ids, bool* written) {
    for (; *ids != KW_END; ++ids)
        sub_attr(c, sub, *ids, written);
}

// Writes one requested attribute, or expands a group keyword into its table. The tables hold no
// group keywords, so the recursion ends there. `written` must have IPP_KEYWORD_COUNT entries and
// be shared by all calls for one subscription.
void sub_attr(IppConnection& c, const IppSubscription& sub, int id, bool* written) {
    if (id == KW_SUBSCRIPTION_TEMPLATE) return sub_list(c, sub, SUB_TEMPLATE, written);
    if (id == KW_SUBSCRIPTION_DESCRIPTION || id == KW_ALL) {
        sub_list(c, sub, SUB_TEMPLATE, written);
        sub_list(c, sub, SUB_DESCRIPTION, written);
        // The subscriber's name is in neither table, so it is written only for KW_ALL or when
        // asked for by its own keyword.
        if (id == KW_ALL) sub_attr(c, sub, KW_NOTIFY_SUBSCRIBER_USER_NAME, written);
        return;
    }
    // The range test must come before the array access. An attribute asked for twice, by name and
    // through a group, is written once.
    if (id < 0 || id >= IPP_KEYWORD_COUNT || written[id]) return;
    written[id] = true;
    switch (id) {
    case KW_NOTIFY_RECIPIENT_URI:
        return ipp_write_text_attr(c, TAG_URI, id, sub.recipient_uri);
    case KW_NOTIFY_EVENTS:
        return write_events(c, sub);
    case KW_NOTIFY_USER_DATA:
        if (sub.user_data[0]) ipp_write_text_attr(c, TAG_OCTET_STRING, id, sub.user_data);
        return;
    case KW_NOTIFY_CHARSET:
        return ipp_write_keyword_attr(c, TAG_CHARSET, id, sub.charset);
    case KW_NOTIFY_NATURAL_LANGUAGE:
        return ipp_write_keyword_attr(c, TAG_LANGUAGE, id, KW_EN_US);
    case KW_NOTIFY_LEASE_DURATION:
        if (sub.printer_sub) ipp_write_int_attr(c, TAG_INTEGER, id, sub.lease);
        return;
    case KW_NOTIFY_MAILTO_TEXT_ONLY:
        return ipp_write_int_attr(c, TAG_BOOLEAN, id, sub.text_only);
    case KW_NOTIFY_SUBSCRIPTION_ID:
        return ipp_write_int_attr(c, TAG_INTEGER, id, sub.id);
    case KW_NOTIFY_SEQUENCE_NUMBER:
        return ipp_write_int_attr(c, TAG_INTEGER, id, 0);
    case KW_NOTIFY_LEASE_EXPIRATION_TIME:
        return ipp_write_int_attr(c, TAG_INTEGER, id, static_cast<int32_t>(sub.lease_expiry));
    case KW_NOTIFY_PRINTER_UP_TIME:
        // The same clock as the lease expiry, so a client gets the remaining lease by subtracting:
        // 4100 - 500 leaves 3600 seconds.
        return ipp_write_int_attr(c, TAG_INTEGER, id, static_cast<int32_t>(ipp_up_time()));
    case KW_NOTIFY_PRINTER_URI:
        return ipp_write_text_attr(c, TAG_URI, id, sub.printer_uri);
    case KW_NOTIFY_SUBSCRIBER_USER_NAME:
        return ipp_write_text_attr(c, TAG_NAME, id, sub.subscriber);
    case KW_NOTIFY_STATUS_CODE:
        return ipp_write_int_attr(c, TAG_INTEGER, id, sub.status);
    case KW_NOTIFY_JOB_ID:
        if (!sub.printer_sub)
            ipp_write_int_attr(c, TAG_INTEGER, id, static_cast<int32_t>(sub.job_id));
        return;
    default:
        return;
    }
}

bool is_query(int operation) {
    return operation == OP_GET_SUBSCRIPTION_ATTRIBUTES || operation == OP_GET_SUBSCRIPTIONS;
}

// Renew-Subscription is left out: the status in a renewed subscription dates from the request that
// created it.
bool reports_status(int operation) {
    return operation == OP_PRINT_JOB || operation == OP_VALIDATE_JOB ||
           operation == OP_CREATE_PRINTER_SUBSCRIPTIONS || operation == OP_CREATE_JOB_SUBSCRIPTIONS;
}

// The group of a subscription the request made or renewed.
void write_made(IppConnection& c, const IppSubscription& sub, bool linked) {
    // A subscription that was only checked or could not be linked has no id yet, so its group
    // holds just the unsupported attributes and the status.
    if (linked) {
        ipp_write_int_attr(c, TAG_INTEGER, KW_NOTIFY_SUBSCRIPTION_ID, sub.id);
        if (sub.printer_sub)
            ipp_write_int_attr(c, TAG_INTEGER, KW_NOTIFY_LEASE_DURATION, sub.lease);
    }
    // The tag itself tells the client that the attribute is unsupported; the 0 only fills the
    // parameter.
    for (int i = 0; i < sub.unsupported_count; ++i)
        ipp_write_int_attr(c, TAG_UNSUPPORTED_VALUE, sub.unsupported[i], 0);
    if (reports_status(c.operation) && sub.status > IPP_OK)
        ipp_write_int_attr(c, TAG_INTEGER, KW_NOTIFY_STATUS_CODE, sub.status);
}

// The flags start empty for each subscription, so every group of a listing gets its full set of
// attributes.
void write_query(IppConnection& c, const IppSubscription& sub) {
    bool written[IPP_KEYWORD_COUNT] = {};
    if (!c.requested_given) {
        // Without a list: everything for one subscription, the id for a listing.
        sub_attr(c, sub, c.operation == OP_GET_SUBSCRIPTIONS ? KW_NOTIFY_SUBSCRIPTION_ID : KW_ALL,
                 written);
        return;
    }
    for (int i = 0; i < c.requested_count; ++i)
        sub_attr(c, sub, c.requested[i], written);
}

// Clearing the pointer lets ipp_subscriptions_release run after the response has already freed the
// object. For a linked subscription the pointer is null and nothing happens.
void free_owned(IppSubRef& ref) {
    delete ref.owned;
    ref.owned = nullptr;
}

} // namespace

// ---- The list -------------------------------------------------------------------------------

Node* ipp_subscription_list() {
    // Returns the sentinel, not the first subscription: callers begin at its next node and stop
    // when they meet it again.
    return &subs_head();
}

IppSubscription* ipp_subscription_find(int32_t id) {
    Node* head = &subs_head();
    for (Node* node = head->next; node != head; node = node->next) {
        auto* sub = static_cast<IppSubscription*>(node);
        if (sub->id == id) return sub;
    }
    return nullptr;
}

// Counted by walking the list, so no separate counter has to follow each append and removal.
int ipp_subscription_count() {
    int n = 0;
    Node* head = &subs_head();
    for (Node* node = head->next; node != head; node = node->next)
        ++n;
    return n;
}

// Accepts null, so the result of ipp_subscription_find can be passed on unchecked. The object is
// gone afterwards; references that hold its id resolve to null.
void ipp_subscription_remove(IppSubscription* sub) {
    if (!sub) return;
    sub->unlink();
    delete sub;
}

// The `expired` mark counts for both kinds of subscription, the lease only for printer
// subscriptions. A lease ending at 4100 still holds at 4100 and is over at 4101; an expiry of 0
// never ends.
bool ipp_subscription_is_expired(const IppSubscription* sub) {
    if (sub->expired) return true;
    return sub->printer_sub && sub->lease_expiry > 0 && sub->lease_expiry < ipp_up_time();
}

bool ipp_event_supported(int keyword) {
    return keyword == KW_PRINTER_STATE_CHANGED || keyword == KW_PRINTER_STOPPED ||
           keyword == KW_JOB_STATE_CHANGED || keyword == KW_JOB_CREATED ||
           keyword == KW_JOB_COMPLETED || keyword == KW_JOB_STOPPED;
}

// ---- Reading --------------------------------------------------------------------------------

void ipp_subscription_groups(IppConnection& c) {
    // Without a free slot the group must still be read to its end, since ipp_read_request goes on
    // with the tag that follows it.
    if (c.sub_count >= IPP_SUBS_PER_REQUEST) {
        skip_group(c);
        // One more group than fits: the request hears that there were too many.
        if (c.status < IPP_TOO_MANY_SUBSCRIPTIONS && c.status <= IPP_OK_TOO_MANY_EVENTS)
            c.status = IPP_TOO_MANY_SUBSCRIPTIONS;
        return;
    }
    // The slot is taken before the allocation, so a failed one still has a place for its status
    // and gets its own group in the answer.
    IppSubRef& ref = c.subs[c.sub_count++];
    ref = IppSubRef{};
    auto* sub = new (std::nothrow) IppSubscription;
    if (!sub) {
        ref.status = IPP_TEMPORARY_ERROR;
        return skip_group(c);
    }
    ref.owned = sub;
    // Must be set before the attributes are read: group_attr decides by it whether a lease is
    // allowed.
    sub->printer_sub = printer_operation(c.operation) ? 1 : 0;
    copy_text(sub->subscriber, sizeof sub->subscriber, c.user);
    ipp_mail_clean(sub->subscriber);
    // Broken input ends this loop as well, since ipp_read_attribute then returns KW_END;
    // ipp_read_request checks c.malformed after the group.
    for (int name = ipp_read_attribute(c); name != KW_END; name = ipp_read_attribute(c))
        group_attr(c, *sub, name);
    if (c.operation == OP_RENEW_SUBSCRIPTION) return; // it only carries the lease
    if (!sub->has_recipient) raise_status(*sub, IPP_BAD_REQUEST);
    // Also applies when events were given but none of them is supported.
    if (sub->event_count == 0) default_events(*sub);
    if (sub->unsupported_count > 0) raise_status(*sub, IPP_OK_IGNORED);
    // Only lifts a lower request status, so an error already set for the request stays.
    if (sub->status == IPP_OK_TOO_MANY_EVENTS && c.status < IPP_OK_TOO_MANY_EVENTS)
        c.status = IPP_OK_TOO_MANY_EVENTS;
}

// Links the subscriptions of a request that reached its operation; reading alone leaves the shared
// list unchanged. Those of Validate-Job stay owned by the request, so its answer shows their
// status without an id.
void ipp_subscriptions_attach(IppConnection& c) {
    // Validate-Job only checks; Renew-Subscription's groups only carry a lease.
    if (c.operation == OP_VALIDATE_JOB || c.operation == OP_RENEW_SUBSCRIPTION) return;
    if (!printer_operation(c.operation) && !job_operation(c.operation)) return;
    // Expired subscriptions go first, so they do not count against IPP_SUBS_MAX in link.
    purge_expired();
    int linked = 0;
    int first_failure = 0;
    for (int i = 0; i < c.sub_count; ++i) {
        IppSubRef& ref = c.subs[i];
        // A status up to IPP_OK_TOO_MANY_EVENTS is a success, possibly with something left out.
        // link can still raise it, so the status is read only after this call.
        if (ref.owned && ref.owned->status <= IPP_OK_TOO_MANY_EVENTS) link(c, ref);
        if (!ref.owned && ref.id > 0) ++linked;
        // While the request owns the object its status counts; without an object, as after a
        // failed allocation, the reference holds it.
        int status = ref.owned ? ref.owned->status : ref.status;
        if (ref.id == 0 && !first_failure) first_failure = status;
    }
    // Print-Job keeps its own status when a subscription fails, because the job can still print;
    // the subscription's group tells of the failure.
    if (c.operation != OP_CREATE_PRINTER_SUBSCRIPTIONS &&
        c.operation != OP_CREATE_JOB_SUBSCRIPTIONS)
        return;
    // A create request that made nothing answers why.
    if (c.sub_count == 0)
        c.status = IPP_BAD_REQUEST;
    else if (linked == 0 && first_failure > IPP_OK_TOO_MANY_EVENTS)
        c.status = first_failure;
}

// Takes back what ipp_subscriptions_attach linked, for a Print-Job that did not get its port.
// Objects still owned by the request are left to ipp_subscriptions_release.
void ipp_subscriptions_drop(IppConnection& c) {
    for (int i = 0; i < c.sub_count; ++i) {
        if (c.subs[i].id > 0) ipp_subscription_remove(ipp_subscription_find(c.subs[i].id));
        c.subs[i].id = 0;
    }
}

// Goes through the ids, as a subscription may have been removed since it was linked. Printer
// subscriptions belong to no job and are passed over.
void ipp_subscriptions_set_job(IppConnection& c, uint32_t job_id) {
    for (int i = 0; i < c.sub_count; ++i) {
        IppSubscription* sub = c.subs[i].id > 0 ? ipp_subscription_find(c.subs[i].id) : nullptr;
        if (sub && !sub->printer_sub) sub->job_id = job_id;
    }
}

// Frees only objects that were never linked; linked ones belong to the list and outlive the
// request.
void ipp_subscriptions_release(IppConnection& c) {
    for (int i = 0; i < c.sub_count; ++i)
        free_owned(c.subs[i]);
    c.sub_count = 0;
}

// ---- Operations -----------------------------------------------------------------------------

void ipp_get_subscription_attributes(IppConnection& c) {
    // Purging first makes an expired id answer "not found", just as one that never existed.
    purge_expired();
    IppSubscription* sub = ipp_subscription_find(c.subscription_id);
    if (!sub) {
        c.status = IPP_NOT_FOUND;
        return;
    }
    // Only notes the id; ipp_write_subscription_groups writes the attributes later.
    add_ref(c, sub);
}

void ipp_get_subscriptions(IppConnection& c) {
    purge_expired();
    Node* head = &subs_head();
    int listed = 0;
    // The limit counts the subscriptions that pass the filters, not those looked at.
    for (Node* node = head->next; node != head && listed < c.limit; node = node->next) {
        auto* sub = static_cast<IppSubscription*>(node);
        if (c.my_subscriptions && strcmp(sub->subscriber, c.user) != 0) continue;
        if (c.notify_job_id > 0 &&
            (sub->printer_sub || sub->job_id != static_cast<uint32_t>(c.notify_job_id)))
            continue;
        add_ref(c, sub);
        ++listed;
    }
}

void ipp_renew_subscription(IppConnection& c) {
    purge_expired();
    int32_t lease = c.renew_lease >= 0 ? c.renew_lease : 0;
    // The lease in the subscription group wins over the one in c.renew_lease. It must be read
    // here, because the release below frees that object.
    if (c.sub_count > 0 && c.subs[0].owned) lease = c.subs[0].owned->lease;
    // Also sets the count to 0, so the renewed subscription takes the first slot and is the only
    // group in the answer.
    ipp_subscriptions_release(c);
    IppSubscription* sub = ipp_subscription_find(c.subscription_id);
    if (!sub) {
        c.status = IPP_NOT_FOUND;
        return;
    }
    if (!sub->printer_sub) {
        c.status = IPP_NOT_POSSIBLE;
        return;
    }
    sub->lease = clamp_lease(lease);
    // Counted from now and not added to the old expiry: a lease of 600 renewed at 1000 ends at
    // 1600, whatever was left before. A lease of 0 removes the end.
    sub->lease_expiry = sub->lease > 0 ? ipp_up_time() + static_cast<uint32_t>(sub->lease) : 0;
    add_ref(c, sub);
}

void ipp_cancel_subscription(IppConnection& c) {
    purge_expired();
    IppSubscription* sub = ipp_subscription_find(c.subscription_id);
    if (!sub) {
        c.status = IPP_NOT_FOUND;
        return;
    }
    ipp_subscription_remove(sub);
}

// ---- Writing --------------------------------------------------------------------------------

void ipp_write_subscription_groups(IppConnection& c) {
    if (c.operation == OP_CANCEL_SUBSCRIPTION) return;
    for (int i = 0; i < c.sub_count; ++i) {
        IppSubRef& ref = c.subs[i];
        IppSubscription* sub = resolve(ref);
        // An id without an object: the subscription was linked or found earlier and has been
        // removed since, so it gets no group.
        if (!sub && ref.id > 0) continue; // cancelled meanwhile
        ipp_write_u8(c, TAG_SUBSCRIPTION);
        // Neither object nor id: there was no memory for the subscription, and the reference's
        // status is all there is to tell.
        if (!sub) {
            ipp_write_int_attr(c, TAG_INTEGER, KW_NOTIFY_STATUS_CODE, ref.status);
            continue;
        }
        if (is_query(c.operation))
            write_query(c, *sub);
        else
            write_made(c, *sub, ref.owned == nullptr);
        // An unlinked object has served its purpose once its group is written. The groups can
        // therefore be written only once per request.
        free_owned(ref);
    }
}
