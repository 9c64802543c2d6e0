// Bulk and interrupt transfers of the USB device server: records moved in chunks of at most
// 64 KiB through usbfs, one chunk in flight per endpoint, answered when they finish.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/usbfs.h"
#include "usbsrv/usbsrv_internal.h"

namespace {

bool is_in(const SrvUrb* u) {
    return u->endpoint & 0x80;
}

bool is_bulk_or_interrupt(const SrvUrb* u) {
    return u->kernel.type == USBDEVFS_URB_TYPE_BULK ||
           u->kernel.type == USBDEVFS_URB_TYPE_INTERRUPT;
}

void unlink_urb(SrvUrb* u) {
    u->prev->next = u->next;
    u->next->prev = u->prev;
    u->next = u->prev = nullptr;
}

// Chunks of one endpoint in flight at once at most.
constexpr int MAX_IN_FLIGHT = 8;

// True when the record's chunk now with the kernel is its last: the records after it may follow.
bool last_chunk_sent(const SrvUrb* u) {
    return (u->state & URB_SUBMITTED) &&
           ((u->state & URB_DISCARDED) ||
            uint64_t(u->done) + uint64_t(u->kernel.buffer_length) >= u->total);
}

void queue_next_chunk(SrvUrb* u) {
    usbdevfs_urb& k = u->kernel;
    k.actual_length = 0;
    k.status = 0;
    k.start_frame = 0;
    k.error_count = 0;
    k.number_of_packets = 0;
    k.flags = 0;
    k.buffer = u->data + u->done;
    uint32_t left = u->total - u->done;
    k.buffer_length = int(left < uint32_t(SRV_CHUNK) ? left : uint32_t(SRV_CHUNK));
    u->state = URB_QUEUED;
}

// Answers every finished record in list order; -1 when an answer could not be sent.
int complete_finished(SrvClaim* c) {
    int result = 0;
    SrvUrb* next = nullptr;
    for (SrvUrb* u = urb_first(c); u; u = next) {
        next = urb_after(c, u);
        if ((u->state & URB_FINISHED) && is_bulk_or_interrupt(u)) {
            urbComplete(c->conn, u);
            if (host_conn_failed(c->conn)) result = -1;
        }
    }
    return result;
}

// A reaped chunk: the next chunk is queued, or the record is finished.
void reaped(SrvClaim* c, SrvUrb* u) {
    usbdevfs_urb& k = u->kernel;
    u->state &= ~uint32_t(URB_SUBMITTED);
    u->done += uint32_t(k.actual_length > 0 ? k.actual_length : 0);
    bool more = u->done < u->total;
    if (is_in(u))
        more = more && k.status == 0 && k.actual_length == k.buffer_length;
    else
        more = more && k.status == 0;
    if (more)
        queue_next_chunk(u);
    else
        u->state = URB_FINISHED;
    submit_next(c, u->endpoint);
}

} // namespace

void urb_free(SrvUrb* u) {
    if (u->next) unlink_urb(u);
    usbFree("srv_transfers", __LINE__, u->data);
    if (u->device) deviceRefOp(-1, u->device);
    usbFree("srv_transfers", __LINE__, u);
}

void submit_next(SrvClaim* c, uint8_t endpoint) {
    if (!c->transfers_enabled || !c->device || c->device->fd < 0) return;
    // In list order: a record goes to the kernel only when every record before it on the
    // endpoint has sent its last chunk, so chunks and transfers reach the device in order.
    int in_flight = 0;
    for (SrvUrb* u = urb_first(c); u && in_flight < MAX_IN_FLIGHT; u = urb_after(c, u)) {
        if (u->endpoint != endpoint || (u->state & URB_FINISHED)) continue;
        if (u->state == URB_QUEUED) {
            if (usbfs_submit(c->device->fd, &u->kernel) < 0) {
                u->kernel.status = -errno;
                u->state = URB_SUBMIT_FAILED | URB_FINISHED; // answered; the next may go
                continue;
            }
            u->state = URB_SUBMITTED;
        }
        if (!last_chunk_sent(u)) return;
        in_flight += 1;
    }
}

void urbComplete(HostConn* conn, SrvUrb* u) {
    if (!(u->state & URB_DISCARDED)) {
        uint32_t cls = SRV_DONE, code = 0, length = 0;
        if (u->state & URB_SUBMIT_FAILED) {
            cls = SRV_FAILED;
            code = uint32_t(u->kernel.status);
        } else if (u->state & URB_CANCELLED) {
            cls = SRV_CANCELLED;
            code = EPIPE;
        } else if (u->kernel.type == USBDEVFS_URB_TYPE_BULK && u->kernel.status != 0) {
            cls = SRV_FAILED;
            code = uint32_t(u->kernel.status);
        } else if (is_in(u)) {
            length = u->done;
        }
        SrvRequest rq{u->tag, 8, u->transfer_id, 0};
        uint8_t header[SRV_REPLY_SIZE];
        srv_put_reply(header, srv_reply_for(rq, length, cls, code));
        iovec parts[2] = {{header, sizeof header}, {u->data, length}};
        host_send_iov(conn, parts, 2, SRV_IO_TIMEOUT_MS);
    }
    urb_free(u);
}

int cancelClaimUrbs(SrvClaim* c) {
    int failed = 0;
    int fd = c->device ? c->device->fd : -1;
    SrvUrb* next = nullptr;
    for (SrvUrb* u = urb_first(c); u; u = next) {
        next = urb_after(c, u);
        bool with_kernel = (u->state & URB_SUBMITTED) && fd >= 0;
        if (with_kernel && usbfs_discard(fd, &u->kernel) < 0) failed += 1;
        if (u->state & URB_DISCARDED) continue; // answered before
        u->state |= URB_CANCELLED;
        u->state &= ~uint32_t(URB_SUBMIT_FAILED);
        if (!with_kernel) {
            urbComplete(c->conn, u);
            continue;
        }
        // Answered now; the record stays until the kernel hands it back (or the file closes).
        SrvRequest rq{u->tag, 8, u->transfer_id, 0};
        uint8_t header[SRV_REPLY_SIZE];
        srv_put_reply(header, srv_reply_for(rq, 0, SRV_CANCELLED, EPIPE));
        host_send(c->conn, header, sizeof header, SRV_IO_TIMEOUT_MS);
        u->state |= URB_DISCARDED;
    }
    return failed;
}

void claim_forget_urbs(SrvClaim* c) {
    while (SrvUrb* u = urb_first(c))
        urb_free(u);
}

int usb_srv_poll(HostChannel* channel) {
    auto* c = static_cast<SrvClaim*>(host_session_of(channel));
    usbdevfs_urb* k = nullptr;
    if (usbfs_reap_nowait(host_channel_fd(channel), &k) < 0) {
        if (errno == ENODEV) {
            deviceRemoved(c); // the channel is gone with it
            return 0;
        }
        if (errno == EINTR) fprintf(stderr, "%s %d EINTR\n", "usb_srv_poll", __LINE__);
        return complete_finished(c);
    }
    SrvUrb* u = nullptr;
    for (SrvUrb* r = urb_first(c); r && !u; r = urb_after(c, r))
        if (&r->kernel == k) u = r;
    if (!u) {
        fprintf(stderr, "%s %d purb=NULL\n", "usb_srv_poll", __LINE__);
        return complete_finished(c);
    }
    if (k->status == -ESHUTDOWN) {
        fprintf(stderr, "% 4d %s() state:%08x status:%d  -> ENODEV\n", 1500, "usb_srv_poll",
                u->state, k->status);
        return complete_finished(c);
    }
    if (u->state & (URB_CANCELLED | URB_DISCARDED)) {
        uint8_t endpoint = u->endpoint;
        urbComplete(c->conn, u);
        submit_next(c, endpoint);
        return complete_finished(c);
    }
    reaped(c, u);
    return complete_finished(c);
}

// Answers finished records now (a failed submission is answered at once, not at the next reap).
int srv_answer_finished(SrvClaim* c) {
    return complete_finished(c);
}
