// IPP server: the keyword dictionary, the request reader and response writer of IPP messages
// carried in HTTP POST bodies, the operations on jobs and printers, service "ippd" on port
// 631 and the entry for IPP requests that the web server received.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codecs/http_message.h"
#include "io/net.h"
#include "printing/jobs/jobs.h"

// ---- Keyword dictionary ---------------------------------------------------------------------
enum IppKeyword : int {
    KW_ATTRIBUTES_CHARSET = 0,
    KW_ATTRIBUTES_NATURAL_LANGUAGE = 1,
    KW_PRINTER_URI = 2,
    KW_REQUESTING_USER_NAME = 3,
    KW_REQUESTED_ATTRIBUTES = 4,
    KW_IPP_ATTRIBUTE_FIDELITY = 5,
    KW_DOCUMENT_NAME = 6,
    KW_COMPRESSION = 7,
    KW_DOCUMENT_FORMAT = 8,
    KW_LIMIT = 10,
    KW_WHICH_JOBS = 11,
    KW_MY_JOBS = 12,
    KW_NOTIFY_JOB_ID = 14,
    KW_MY_SUBSCRIPTIONS = 15,
    KW_STATUS_MESSAGE = 16,
    KW_JOB_OUTGOING = 34,
    KW_JOB_DESCRIPTION = 35,
    KW_JOB_URI = 36,
    KW_JOB_ID = 37,
    KW_JOB_PRINTER_URI = 38,
    KW_JOB_NAME = 40,
    KW_JOB_ORIGINATING_USER_NAME = 41,
    KW_JOB_STATE = 42,
    KW_JOB_STATE_REASONS = 43,
    KW_TIME_AT_CREATION = 49,
    KW_TIME_AT_PROCESSING = 50,
    KW_TIME_AT_COMPLETED = 51,
    KW_JOB_PRINTER_UP_TIME = 52,
    KW_JOB_MEDIA_SHEETS_COMPLETED = 63,
    KW_PRINTER_DESCRIPTION = 64,
    KW_PRINTER_URI_SUPPORTED = 65,
    KW_URI_SECURITY_SUPPORTED = 66,
    KW_URI_AUTHENTICATION_SUPPORTED = 67,
    KW_PRINTER_NAME = 68,
    KW_PRINTER_INFO = 70,
    KW_PRINTER_DEVICE_ID = 71,
    KW_PRINTER_MAKE_AND_MODEL = 74,
    KW_PRINTER_STATE = 76,
    KW_PRINTER_STATE_REASONS = 77,
    KW_IPP_VERSIONS_SUPPORTED = 79,
    KW_OPERATIONS_SUPPORTED = 80,
    KW_CHARSET_CONFIGURED = 82,
    KW_CHARSET_SUPPORTED = 83,
    KW_NATURAL_LANGUAGE_CONFIGURED = 84,
    KW_GENERATED_NATURAL_LANGUAGE_SUPPORTED = 85,
    KW_DOCUMENT_FORMAT_DEFAULT = 86,
    KW_DOCUMENT_FORMAT_SUPPORTED = 87,
    KW_PRINTER_IS_ACCEPTING_JOBS = 88,
    KW_QUEUED_JOB_COUNT = 89,
    KW_PRINTER_MESSAGE_FROM_OPERATOR = 90,
    KW_PDL_OVERRIDE_SUPPORTED = 94,
    KW_PRINTER_UP_TIME = 95,
    KW_COMPRESSION_SUPPORTED = 98,
    KW_NOTIFY_SCHEMES_SUPPORTED = 104,
    KW_NOTIFY_EVENTS_DEFAULT = 105,
    KW_NOTIFY_EVENTS_SUPPORTED = 106,
    KW_NOTIFY_MAX_EVENTS_SUPPORTED = 107,
    KW_NOTIFY_LEASE_DURATION_DEFAULT = 109,
    KW_NOTIFY_LEASE_DURATION_SUPPORTED = 110,
    KW_SUBSCRIPTION_TEMPLATE = 111,
    KW_NOTIFY_RECIPIENT_URI = 112,
    KW_NOTIFY_EVENTS = 113,
    KW_NOTIFY_ATTRIBUTES = 114,
    KW_NOTIFY_USER_DATA = 115,
    KW_NOTIFY_CHARSET = 116,
    KW_NOTIFY_NATURAL_LANGUAGE = 117,
    KW_NOTIFY_LEASE_DURATION = 118,
    KW_NOTIFY_TIME_INTERVAL = 119,
    KW_NOTIFY_MAILTO_TEXT_ONLY = 120,
    KW_SUBSCRIPTION_DESCRIPTION = 121,
    KW_NOTIFY_SUBSCRIPTION_ID = 122,
    KW_NOTIFY_SEQUENCE_NUMBER = 123,
    KW_NOTIFY_LEASE_EXPIRATION_TIME = 124,
    KW_NOTIFY_PRINTER_UP_TIME = 125,
    KW_NOTIFY_PRINTER_URI = 126,
    KW_NOTIFY_SUBSCRIBER_USER_NAME = 127,
    KW_NOTIFY_STATUS_CODE = 128,
    KW_PRINTER_STATE_CHANGED = 130,
    KW_PRINTER_STOPPED = 133,
    KW_JOB_STATE_CHANGED = 140,
    KW_JOB_CREATED = 141,
    KW_JOB_COMPLETED = 142,
    KW_JOB_STOPPED = 143,
    KW_MAILTO = 147,
    KW_ALL = 149,
    KW_NONE = 150,
    KW_OTHER = 151,
    KW_COMPLETED = 152,
    KW_NOT_ATTEMPTED = 155,
    KW_V1_0 = 156,
    KW_V1_1 = 157,
    KW_V2_0 = 158,
    KW_TEXT_PLAIN = 160,
    KW_APPLICATION_POSTSCRIPT = 162,
    KW_APPLICATION_PDF = 163,
    KW_APPLICATION_OCTET_STREAM = 164,
    KW_APPLICATION_PCL = 165,
    KW_APPLICATION_PCLXL = 166,
    KW_TONER_LOW_WARNING = 167,
    KW_MEDIA_EMPTY_ERROR = 168,
    KW_TONER_EMPTY_ERROR = 169,
    KW_COVER_OPEN_ERROR = 170,
    KW_PAUSED_ERROR = 171,
    KW_UTF_8 = 172,
    KW_US_ASCII = 173,
    KW_ISO_8859_1 = 174,
    KW_EN_US = 175,
    KW_TLS = 177,
    KW_UNKNOWN = 181,
    KW_END = 182, // ends id lists; no attribute, or an additional value
};
constexpr int IPP_KEYWORD_COUNT = 183;

void ipp_keywords_init();
int ipp_keyword_lookup(const char* text, size_t length);
int ipp_keyword_lookup(const char* text);
const char* ipp_keyword_text(int id); // "" above 182

// ---- Wire constants -----------------------------------------------------------------------
enum IppTag : int {
    TAG_OPERATION = 0x01,
    TAG_JOB = 0x02,
    TAG_END = 0x03,
    TAG_PRINTER = 0x04,
    TAG_UNSUPPORTED_GROUP = 0x05,
    TAG_SUBSCRIPTION = 0x06,
    TAG_UNSUPPORTED_VALUE = 0x10,
    TAG_NO_VALUE = 0x13,
    TAG_INTEGER = 0x21,
    TAG_BOOLEAN = 0x22,
    TAG_ENUM = 0x23,
    TAG_OCTET_STRING = 0x30,
    TAG_DATE_TIME = 0x31,
    TAG_RESOLUTION = 0x32,
    TAG_RANGE = 0x33,
    TAG_TEXT_LANG = 0x35,
    TAG_NAME_LANG = 0x36,
    TAG_TEXT = 0x41,
    TAG_NAME = 0x42,
    TAG_KEYWORD = 0x44,
    TAG_URI = 0x45,
    TAG_URI_SCHEME = 0x46,
    TAG_CHARSET = 0x47,
    TAG_LANGUAGE = 0x48,
    TAG_MIME = 0x49,
};

enum IppOperation : int {
    OP_PRINT_JOB = 0x0002,
    OP_VALIDATE_JOB = 0x0004,
    OP_CANCEL_JOB = 0x0008,
    OP_GET_JOB_ATTRIBUTES = 0x0009,
    OP_GET_JOBS = 0x000A,
    OP_GET_PRINTER_ATTRIBUTES = 0x000B,
    OP_CREATE_PRINTER_SUBSCRIPTIONS = 0x0016,
    OP_CREATE_JOB_SUBSCRIPTIONS = 0x0017,
    OP_GET_SUBSCRIPTION_ATTRIBUTES = 0x0018,
    OP_GET_SUBSCRIPTIONS = 0x0019,
    OP_RENEW_SUBSCRIPTION = 0x001A,
    OP_CANCEL_SUBSCRIPTION = 0x001B,
};

enum IppStatus : int {
    IPP_OK = 0x0000,
    IPP_OK_IGNORED = 0x0001,
    IPP_OK_TOO_MANY_EVENTS = 0x0005,
    IPP_BAD_REQUEST = 0x0400,
    IPP_FORBIDDEN = 0x0401,
    IPP_NOT_POSSIBLE = 0x0404,
    IPP_CLIENT_TIMEOUT = 0x0405,
    IPP_NOT_FOUND = 0x0406,
    IPP_FORMAT_NOT_SUPPORTED = 0x040A,
    IPP_ATTRIBUTES_NOT_SUPPORTED = 0x040B,
    IPP_URI_SCHEME_NOT_SUPPORTED = 0x040C,
    IPP_CHARSET_NOT_SUPPORTED = 0x040D,
    IPP_COMPRESSION_NOT_SUPPORTED = 0x040F,
    IPP_TOO_MANY_SUBSCRIPTIONS = 0x0415,
    IPP_OPERATION_NOT_SUPPORTED = 0x0501,
    IPP_VERSION_NOT_SUPPORTED = 0x0503,
    IPP_DEVICE_ERROR = 0x0504,
    IPP_TEMPORARY_ERROR = 0x0505,
    IPP_BUSY = 0x0507,
};

constexpr uint16_t IPP_VERSION_FIRST = 0x0100; // versions served: 1.0 to 2.0
constexpr uint16_t IPP_VERSION_LAST = 0x0200;
constexpr int IPP_TEXT_MAX = 127;     // longest name or value kept
constexpr int IPP_ID_LIST_MAX = 48;   // requested and unsupported attribute ids
constexpr int IPP_UNKNOWN_SIZE = 256; // unknown attribute names, NUL-separated
constexpr int IPP_PRINTERS = 8;
constexpr uint16_t IPP_PORT = 631;
constexpr int IPPD_STACK = 2048;
constexpr int IPPD_LIMIT = 8;
// A Print-Job whose printer port is not free for it waits its turn unless its wait would be
// long: its printer has an error that stops it, the job ahead has held the port IPP_WAIT_LONG
// or longer (its printer takes the data slowly or not at all), or more jobs of any protocol
// wait for the port than the IPP service has tasks. A job whose wait would be long waits only
// while fewer Print-Jobs than these, come before it, are at printers (printing or waiting)
// with their clients waiting for the answer, of all clients and of its client's address; else
// it is answered server-error-busy, at once or at the look (CLAIM_LOOK) that finds its wait
// long. Jobs stuck at a printer so hold at most half the tasks of the IPP service (an answered
// job whose data drains holds its port, one per port), and a client with jobs waiting still
// finds one for its other requests, while jobs at a printer that takes data at once wait.
constexpr int IPP_JOBS_AT_PRINTERS_MAX = IPPD_LIMIT / 2;
constexpr int IPP_JOBS_PER_CLIENT_MAX = 2;
constexpr Ticks IPP_WAIT_LONG = 100;

constexpr int IPP_SUB_EVENTS = 7;           // events kept per subscription
constexpr int IPP_SUBS_PER_REQUEST = 16;    // subscription groups one request may carry
constexpr int IPP_SUBS_MAX = 64;            // live subscriptions of the whole device
constexpr int32_t IPP_LEASE_MAX = 67108863; // longest lease in seconds

// One subscription: who gets mail for which events of which printer or job.
struct IppSubscription : Node {
    char recipient_uri[64] = {};
    char recipient[64] = {}; // the checked mail address of the recipient URI
    int16_t events[IPP_SUB_EVENTS + 1] = {KW_END};
    int32_t event_count = 0;
    int32_t events_given = 0; // values of "notify-events" in the request
    int32_t charset = KW_UTF_8;
    char user_data[64] = {};
    int32_t lease = 0; // seconds, 0 unlimited
    uint8_t text_only = 0;
    uint8_t printer_sub = 0; // printer subscription (else a job subscription)
    uint8_t expired = 0;
    uint8_t has_recipient = 0;
    int32_t status = IPP_OK;
    int32_t id = 0;
    uint32_t lease_expiry = 0; // up time in seconds, 0 none
    char subscriber[32] = {};
    int32_t last_event = KW_END;
    char printer_uri[64] = {};
    int32_t printer = 0;
    uint32_t job_id = 0;
    int32_t job_state = 0;
    int32_t printer_state = -1; // as the last printer event left it; -1 none yet
    int32_t printer_reason = KW_NONE;
    int16_t unsupported[IPP_SUBS_PER_REQUEST + 1] = {KW_END};
    int32_t unsupported_count = 0;
};

// A subscription of a request: one the request made (owned until linked) or a linked one
// named by its id, looked up again whenever it is used.
struct IppSubRef {
    IppSubscription* owned = nullptr;
    int32_t id = 0;
    int32_t status = IPP_OK; // for a group without a subscription (no memory, too many)
};

// The path of the request line: a printer, a job, or nothing known.
enum IppPathKind : int { IPP_PATH_PRINTER = 0, IPP_PATH_JOB = 1, IPP_PATH_NONE = 2 };

// One IPP request and its response. On port 631 the connection is the HTTP message itself;
// for the web server it reads from and writes to the web connection (`msg`).
struct IppConnection : HttpMessage {
    HttpMessage* msg = this;
    int32_t path_kind = IPP_PATH_NONE;
    int32_t path_number = 0;
    uint8_t access = 1; // the peer passes the access filter
    uint16_t version = 0x0101;
    int32_t status = IPP_OK;
    int32_t operation = 0;
    uint32_t request_id = 0;
    int32_t charset = KW_UTF_8;
    int32_t job_id = -1;
    PrintJob* job = nullptr; // target job
    int32_t printer = -1;    // target printer 0..7, -1 none
    uint8_t fidelity = 0;
    uint8_t which_completed = 0;
    uint8_t my_jobs = 0;
    uint8_t malformed = 0;       // a length did not fit what was received
    uint8_t sent = 0;            // the response went out
    PrintJob* new_job = nullptr; // the record Print-Job took
    int32_t limit = 64;
    int32_t subscription_id = -1; // the target subscription
    int32_t notify_job_id = -1;   // Get-Subscriptions: only those of this job
    uint8_t my_subscriptions = 0;
    int32_t renew_lease = -1; // Renew-Subscription's lease given as an operation attribute
    IppSubRef subs[IPP_SUBS_PER_REQUEST];
    int32_t sub_count = 0;
    char user[32] = "anonymous";
    char unknown[IPP_UNKNOWN_SIZE] = {};
    int32_t unknown_used = 0;
    int16_t requested[IPP_ID_LIST_MAX + 1] = {};
    int32_t requested_count = 0;
    uint8_t requested_given = 0; // the request named its attributes (maybe none we know)
    int16_t unsupported[IPP_ID_LIST_MAX + 1] = {};
    int32_t unsupported_count = 0;
    // The current attribute.
    int32_t tag = 0;
    int32_t name = KW_END;
    int32_t value = 0;
    int32_t value2 = 0;
    uint8_t additional = 0; // an additional value of the attribute before
    char text[IPP_TEXT_MAX + 1] = {};
    int32_t next_tag = -1; // the group or end tag that ended the last group, -1 at the end
    // The response body.
    uint8_t* out = nullptr;
    size_t out_length = 0;
    size_t out_capacity = 0;
    uint8_t out_failed = 0;

    IppConnection();
    ~IppConnection() override;
    int on_request_uri(int method_id, const char* path) override;
    // Per-request state back to its start (status 0, ids -1, limit 64, charset utf-8).
    void reset_request();
};

// ---- Reading ---------------------------------------------------------------------------------
// Exactly n body bytes into `to`; false (and `malformed`) when the body ends first.
bool ipp_read_bytes(IppConnection& c, void* to, size_t n);
// One attribute into the current attribute; its name id, or KW_END when the next byte is a
// group or end tag (kept in next_tag) or the attribute is malformed.
int ipp_read_attribute(IppConnection& c);
// The header and the groups; 1 to carry out the operation, 0 when the status says why not.
int ipp_read_request(IppConnection& c);
void ipp_note_unknown(IppConnection& c, const char* name);
void ipp_note_unsupported(IppConnection& c, int id);

// ---- Writing ---------------------------------------------------------------------------------
void ipp_write_bytes(IppConnection& c, const void* data, size_t n);
void ipp_write_u8(IppConnection& c, uint32_t v);
void ipp_write_u16(IppConnection& c, uint32_t v);
void ipp_write_u32(IppConnection& c, uint32_t v);
// A text value; a name id of 182 or above writes an empty name (an additional value).
void ipp_write_text_attr(IppConnection& c, int tag, int name, const char* text,
                         const char* language = nullptr);
void ipp_write_int_attr(IppConnection& c, int tag, int name, int32_t value, int32_t value2 = 0);
void ipp_write_keyword_attr(IppConnection& c, int tag, int name, int keyword);
void ipp_write_unknown_attr(IppConnection& c, const char* name); // unsupported value
void ipp_response(IppConnection& c);
// Sends the HTTP response once: the IPP body, the HTML page for other methods, or a status.
void ipp_send_response(IppConnection& c);

// ---- Operations ------------------------------------------------------------------------------
bool ipp_operation_supported(int operation);
extern const uint16_t IPP_OPERATIONS[];
int ipp_operation_attrs(IppConnection& c, int group_tag);
void ipp_dispatch(IppConnection& c);
// Whether the Print-Job of `c`, waiting for its port, may go on waiting (see IPP_WAIT_LONG).
bool ipp_print_job_may_wait(const IppConnection& c);
int ipp_print_job(IppConnection& c);
void ipp_write_job_attrs(IppConnection& c, PrintJob* job);
void ipp_write_printer_attrs(IppConnection& c);
void ipp_operation_groups(IppConnection& c);

// ---- Subscriptions ---------------------------------------------------------------------------
// Reads one subscription-attributes group (the group tag was taken) into the request's list.
void ipp_subscription_groups(IppConnection& c);
// Links the request's good subscriptions to the printer (and job) of the request.
void ipp_subscriptions_attach(IppConnection& c);
void ipp_get_subscription_attributes(IppConnection& c);
void ipp_get_subscriptions(IppConnection& c);
void ipp_renew_subscription(IppConnection& c);
void ipp_cancel_subscription(IppConnection& c);
// The request's subscription groups of the response; unlinked subscriptions are freed.
void ipp_write_subscription_groups(IppConnection& c);
// Frees what the request still owns (subscriptions that were never linked).
void ipp_subscriptions_release(IppConnection& c);
// Gives the request's job subscriptions the id of its job (Print-Job numbers its job late).
void ipp_subscriptions_set_job(IppConnection& c, uint32_t job_id);
// Unlinks the subscriptions of a refused Print-Job.
void ipp_subscriptions_drop(IppConnection& c);
Node* ipp_subscription_list();
IppSubscription* ipp_subscription_find(int32_t id);
int ipp_subscription_count();
// Unlinks and frees one subscription.
void ipp_subscription_remove(IppSubscription* sub);
bool ipp_subscription_is_expired(const IppSubscription* sub);
// Whether a keyword is a notification event this server sends.
bool ipp_event_supported(int keyword);
// The mail address of a "mailto:" URI ("mailto:" or "mailto://", one address, no header
// part); false when the URI is no such address.
bool ipp_mailto_address(const char* uri, char* address, size_t size);
// A client's text for a mail: CR, LF and other control bytes become blanks.
void ipp_mail_clean(char* text);

// ---- Notifier ("ippn") -----------------------------------------------------------------------
// Sends one notification mail; 0 when it went. One sender (a second is refused) sends them;
// without one the notifications are dropped (said once) and the subscriptions stay.
struct IppMailSender : Node {
    int (*send)(const char* to, const char* subject, const char* body) = nullptr;
};
bool ipp_mail_sender_add(IppMailSender* sender);
void ipp_mail_sender_remove(IppMailSender* sender);
// Registers the printer-event and job-event receivers of the notifier.
void ipp_notifier_init();
void ippn_task(intptr_t arg1, intptr_t arg2);
struct PrtEvent;
struct JobEvent;
// One event through every subscription: mails for those it matches, expired ones removed.
void ipp_notify_printer_event(const PrtEvent& event);
void ipp_notify_job_event(const JobEvent& event);
// The subject and body of the subscription's last matched event; false when one does not fit.
bool ipp_notify_texts(const IppSubscription& sub, char* subject, size_t subject_size, char* body,
                      size_t body_size);
// One notification mail for the subscription's last matched event.
void ipp_notify_mail(const IppSubscription& sub);

// ---- Printers --------------------------------------------------------------------------------
// The printer's URI for a request version (secure: the "ipps" form where the version has one).
const char* ipp_printer_uri(int printer, int version, int secure);
int ipp_printer_state(int printer);
int ipp_printer_reason(int printer);
// State and reason of a printer for a printer status word.
void ipp_printer_condition(int printer, uint16_t word, int* state, int* reason);
// The printer's model name (MDL of its device ID), "lpN" when there is none.
const char* ipp_printer_model(int printer);
uint32_t ipp_up_time();
// The printer of a URI path after "/ipp" ("", "/print", "/lpN"); -1 for a job or other path.
int ipp_printer_of_path(const char* rest);
// The printer and job id of "ipp/lpN/job<id>" in a text; false when it is not one.
bool ipp_parse_job_path(const char* text, int* printer, uint32_t* id);
// Whether a printer takes a document format keyword id.
bool ipp_format_supported(int printer, int keyword);

// ---- Servers ---------------------------------------------------------------------------------
void ipp_init();
// Registers service "ippd" on port 631.
void ipp_services_register();
void ippd_task(intptr_t socket, intptr_t argument);
// Serves one IPP request that the web server parsed, for printer 0..7; sends its answer.
void ipp_http_request(HttpMessage& message, int printer);
// The answer of a client of port 631 that finds no task: server-error-busy to an IPP request
// (once its id has come), "503 Service Unavailable" to anything else, nothing over TLS (the
// busy answer of the service; see BusyAnswer).
int ipp_busy_answer(const uint8_t* input, size_t n, bool final, char* out, size_t room);
// The answer of a head ended for a newcomer, from its first bytes: server-error-busy (IPP 1.1,
// request id 0: it never came) where they show a POST, else as ipp_busy_answer.
int ipp_yielded_answer(const uint8_t* input, size_t n, bool final, char* out, size_t room);
// Serves one request on an IPP connection whose Stream is attached (request line onwards).
void ipp_serve(IppConnection& c);
