// The keyword dictionary: every attribute name and keyword value as a small id, looked up
// case-insensitively through a hash of the lower-cased byte sum.
#include <cstring>
#include <strings.h>

#include "printing/ipp/ipp.h"

namespace {

// Turns attribute names and keyword values into ids and ids back into text. An id is simply a
// position in this table. The init function files every id into a chain per hash bucket, and a
// lookup hashes its text the same way, walks one chain and compares the candidates. The first
// lookup builds the chains if nobody has done so yet, while the way back from id to text reads the
// table directly and needs no init. Callers compare ids with the KW_ constants, so inserting or
// moving a string shifts the ids after it and those constants must move along.
const char* const KEYWORDS[IPP_KEYWORD_COUNT] = {
    "attributes-charset",
    "attributes-natural-language",
    "printer-uri",
    "requesting-user-name",
    "requested-attributes",
    "ipp-attribute-fidelity",
    "document-name",
    "compression",
    "document-format",
    "document-natural-language",
    "limit",
    "which-jobs",
    "my-jobs",
    "message",
    "notify-job-id",
    "my-subscriptions",
    "status-message",
    "job-template",
    "job-priority",
    "job-hold-until",
    "job-sheets",
    "multiple-document-handling",
    "copies",
    "finishings",
    "page-ranges",
    "sides",
    "number-up",
    "orientation-requested",
    "media",
    "printer-resolution",
    "print-quality",
    "job-canceled-by-user",
    "job-canceled-by-operator",
    "aborted-by-system",
    "job-outgoing",
    "job-description",
    "job-uri",
    "job-id",
    "job-printer-uri",
    "job-more-info",
    "job-name",
    "job-originating-user-name",
    "job-state",
    "job-state-reasons",
    "job-state-message",
    "job-detailed-status-message",
    "job-document-access-errors",
    "number-of-documents",
    "output-device-assigned",
    "time-at-creation",
    "time-at-processing",
    "time-at-completed",
    "job-printer-up-time",
    "date-time-at-creation",
    "date-time-at-processing",
    "date-time-at-completed",
    "number-of-intervening-jobs",
    "job-message-from-operator",
    "job-k-octets",
    "job-impressions",
    "job-media-sheets",
    "job-k-octets-processed",
    "job-impressions-completed",
    "job-media-sheets-completed",
    "printer-description",
    "printer-uri-supported",
    "uri-security-supported",
    "uri-authentication-supported",
    "printer-name",
    "printer-location",
    "printer-info",
    "printer-device-id",
    "printer-more-info",
    "printer-driver-installer",
    "printer-make-and-model",
    "printer-more-info-manufacture",
    "printer-state",
    "printer-state-reasons",
    "printer-state-message",
    "ipp-versions-supported",
    "operations-supported",
    "multiple-document-jobs-supported",
    "charset-configured",
    "charset-supported",
    "natural-language-configured",
    "generated-natural-language-supported",
    "document-format-default",
    "document-format-supported",
    "printer-is-accepting-jobs",
    "queued-job-count",
    "printer-message-from-operator",
    "color-supported",
    "copies-supported",
    "reference-uri-schemes-supported",
    "pdl-override-supported",
    "printer-up-time",
    "printer-current-time",
    "multiple-operation-time-out",
    "compression-supported",
    "job-k-octets-supported",
    "job-impressions-supported",
    "job-media-sheets-supported",
    "pages-per-minute",
    "pages-per-minute-color",
    "notify-schemes-supported",
    "notify-events-default",
    "notify-events-supported",
    "notify-max-events-supported",
    "notify-attributes-supported",
    "notify-lease-duration-default",
    "notify-lease-duration-supported",
    "subscription-template",
    "notify-recipient-uri",
    "notify-events",
    "notify-attributes",
    "notify-user-data",
    "notify-charset",
    "notify-natural-language",
    "notify-lease-duration",
    "notify-time-interval",
    "notify-mailto-text-only",
    "subscription-description",
    "notify-subscription-id",
    "notify-sequence-number",
    "notify-lease-expiration-time",
    "notify-printer-up-time",
    "notify-printer-uri",
    "notify-subscriber-user-name",
    "notify-status-code",
    "printer-events",
    "printer-state-changed",
    "printer-restarted",
    "printer-shutdown",
    "printer-stopped",
    "printer-config-changed",
    "printer-media-changed",
    "printer-finishing-changed",
    "printer-queue-order-changed",
    "printer-events-end",
    "job-events",
    "job-state-changed",
    "job-created",
    "job-completed",
    "job-stopped",
    "job-config-changed",
    "job-progress",
    "job-events-end",
    "mailto",
    "keywords",
    "all",
    "none",
    "other",
    "completed",
    "not-completed",
    "attempted",
    "not-attempted",
    "1.0",
    "1.1",
    "2.0",
    "mime-media-types",
    "text/plain",
    "text/html",
    "application/postscript",
    "application/pdf",
    "application/octet-stream",
    "application/vnd.hp-PCL",
    "application/vnd.hp-PCLXL",
    "toner-low-warning",
    "media-empty-error",
    "toner-empty-error",
    "cover-open-error",
    "paused-error",
    "utf-8",
    "us-ascii",
    "iso-8859-1",
    "en-us",
    "ssl3",
    "tls",
    "basic",
    "digest",
    "certificate",
    "attribute-unknown",
    "None",
};

// Init and lookup both reduce the hash by this count, so changing it alters only how long the
// chains get, not what is found.
constexpr int BUCKETS = 366;

// One chain link per keyword, stored at the index of its id, so the links can be plain ids instead
// of pointers.
struct Record {
    const char* text;
    size_t length;
    int next; // next id in the bucket, -1 at the end
};

Record g_records[IPP_KEYWORD_COUNT];
// Id of the first record in each bucket, or -1 for an empty bucket.
int g_buckets[BUCKETS];
bool g_ready = false;

// Sum of the lower-cased bytes, made non-negative.
uint32_t hash_nocase(const char* text, size_t length) {
    int32_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        // Where char is signed, bytes above 0x7F would otherwise count as negative.
        auto b = static_cast<unsigned char>(text[i]);
        // The folding must agree with the strncasecmp in the lookup, or a word in other case would
        // land in another bucket and be missed.
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        sum += b;
    }
    return static_cast<uint32_t>(sum < 0 ? -sum : sum);
}

} // namespace

// Can be run again: heads and links are all rewritten from the table.
void ipp_keywords_init() {
    // Zero is a valid id, so zeroed heads would not read as empty buckets.
    for (int& head : g_buckets)
        head = -1;
    for (int id = 0; id < IPP_KEYWORD_COUNT; ++id) {
        Record& r = g_records[id];
        r.text = KEYWORDS[id];
        // Needs a string at every index: a count larger than the list above would leave null
        // pointers at its end.
        r.length = strlen(r.text);
        int bucket = static_cast<int>(hash_nocase(r.text, r.length) % BUCKETS);
        // New ids go to the front, so a chain runs from the highest id to the lowest.
        r.next = g_buckets[bucket];
        g_buckets[bucket] = id;
    }
    g_ready = true;
}

// The text needs no terminating zero, since only `length` bytes count. The sum ignores byte order,
// so different words can share a bucket: "1.1" and "2.0" both add up to 144. An empty text matches
// nothing and gives KW_UNKNOWN.
int ipp_keyword_lookup(const char* text, size_t length) {
    if (!g_ready) ipp_keywords_init();
    int bucket = static_cast<int>(hash_nocase(text, length) % BUCKETS);
    // "none" and "None" differ only in case: an exact match goes first.
    int found = KW_UNKNOWN;
    for (int id = g_buckets[bucket]; id >= 0; id = g_records[id].next) {
        const Record& r = g_records[id];
        // The bounded compare alone would accept a keyword that merely starts with the text, hence
        // the length test.
        if (r.length != length || strncasecmp(r.text, text, length) != 0) continue;
        if (strncmp(r.text, text, length) == 0) return id;
        // Keeps the first match that differs in case and goes on looking for an exact one. "none"
        // and "None" both sum to 432, bucket 66, with "None" in front: "none" passes over it to
        // its own entry, while "NONE" ends up as "None".
        if (found == KW_UNKNOWN) found = id;
    }
    return found;
}

int ipp_keyword_lookup(const char* text) {
    return ipp_keyword_lookup(text, strlen(text));
}

// Ids outside the table give an empty string, not null, so the result can always be used as text.
// It points to constant storage and must not be freed.
const char* ipp_keyword_text(int id) {
    if (id < 0 || id >= IPP_KEYWORD_COUNT) return "";
    return KEYWORDS[id];
}
