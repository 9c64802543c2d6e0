// Fuzzes the IPP request reader and the response writer with an IPP body as a client sends
// it. The first byte picks the input block size and whether the body is announced shorter
// than it is; the rest is the body. Print-Job is read as Validate-Job (no job record); the
// subscription operations run on what was read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/fake_source.h"
#include "printing/ipp/ipp.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct FuzzRequest {
    IppConnection c;
    FakeSource source;
    explicit FuzzRequest(std::vector<std::string> chunks) : source(std::move(chunks)) {
        c.stream.tls = &source.session;
    }
    ~FuzzRequest() {
        c.stream.tls = nullptr;
        buffer_release(&c.stream.chunk);
    }
};

void check_connection(const IppConnection& c) {
    check(strlen(c.text) <= IPP_TEXT_MAX && strlen(c.user) < sizeof c.user);
    check(c.unknown_used >= 0 && c.unknown_used < IPP_UNKNOWN_SIZE);
    check(c.requested_count <= IPP_ID_LIST_MAX && c.unsupported_count <= IPP_ID_LIST_MAX);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t block = 1 + (data[0] & 0x3F);
    bool short_length = data[0] & 0x40;
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (body.size() >= 4 && body[2] == 0 && body[3] == OP_PRINT_JOB) body[3] = OP_VALIDATE_JOB;
    // Get-Printer-Attributes asks the ports, which this target does not set up.
    if (body.size() >= 4 && body[2] == 0 && body[3] == OP_GET_PRINTER_ATTRIBUTES)
        body[3] = OP_GET_JOBS;
    std::vector<std::string> chunks;
    for (size_t at = 0; at < body.size(); at += block)
        chunks.push_back(body.substr(at, block));
    FuzzRequest r(chunks);
    r.c.content_length = static_cast<int32_t>(short_length ? body.size() / 2 : body.size());
    r.c.reset_request();
    ipp_read_request(r.c);
    check_connection(r.c);
    check(r.c.msg->body_read <= r.c.content_length);
    // The subscription operations on the device's list, which is emptied again after each run.
    if (r.c.status <= IPP_OK_TOO_MANY_EVENTS) {
        ipp_subscriptions_attach(r.c);
        ipp_get_subscription_attributes(r.c);
        ipp_get_subscriptions(r.c);
        if (r.c.operation == OP_RENEW_SUBSCRIPTION) ipp_renew_subscription(r.c);
        if (r.c.operation == OP_CANCEL_SUBSCRIPTION) ipp_cancel_subscription(r.c);
    }
    check(r.c.sub_count <= IPP_SUBS_PER_REQUEST && ipp_subscription_count() <= IPP_SUBS_MAX);
    ipp_response(r.c);
    check(r.c.out_failed || r.c.out_length >= 9);
    Node* head = ipp_subscription_list();
    while (!head->empty())
        ipp_subscription_remove(static_cast<IppSubscription*>(head->next));
    return 0;
}
