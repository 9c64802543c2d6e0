// The "Connection Status" section of the service pages.
#include "io/dispatcher.h"

#include "base/html_row.h"
#include "base/text_out.h"

namespace {
constexpr int MODE_HTML = 2;

const char* TABLE_OPEN = "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n";
// Eleven widths, one for each column, then a 0. A new column needs a width here, a heading and a
// cell.
const int WIDTHS[] = {100, 50, 50, 50, 50, 100, 100, 100, 100, 50, 200, 0};
} // namespace

int conn_status_page(NetDispatcher* d, char* buffer, size_t capacity, int mode) {
    // A capacity of 0 must leave here, as the first byte is written just below.
    if (mode != MODE_HTML || capacity == 0) return 0;
    TextOut out{buffer, capacity};
    buffer[0] = '\0';
    out.put("<HR><H3>Connection Status</H3>\n%s", TABLE_OPEN);
    out.fill(out.capacity, [](char* end, size_t room) { html_th_row(end, room, WIDTHS); });
    out.put("<tr align=right><th>conn</th><th>port</th><th>pfamily</th><th>socktype</th>"
            "<th>sockfd</th><th>o_flags</th><th>remote</th><th>cb_function</th><th>cb_data</th>"
            "<th>state</th><th align=left>task</th></tr>\n");
    Node* head = &d->sockets;
    // The list is a ring whose head is a bare Node, not a Socket, so the walk ends on reaching it
    // again.
    for (Node* n = head->next; n != head; n = n->next) {
        auto* s = static_cast<Socket*>(n);
        // The range test comes first because FD_ISSET on a descriptor outside 0 to FD_SETSIZE - 1
        // would read outside the set.
        bool in_read = s->fd >= 0 && s->fd < FD_SETSIZE && FD_ISSET(s->fd, &d->readfds);
        bool in_write = s->fd >= 0 && s->fd < FD_SETSIZE && FD_ISSET(s->fd, &d->writefds);
        const char* remote = "";
        auto* peer = reinterpret_cast<const sockaddr*>(&s->peer);
        if (peer->sa_family == AF_INET || peer->sa_family == AF_INET6) remote = sock_ntop(peer, 0);
        // The letters tell what the dispatcher watches for, not what is ready: descriptor 7 in the
        // read set alone shows as "7 r-". The first column keeps just the low 32 bits of the
        // socket's address.
        out.put("<tr align=right><td>%08x</td><td>%d</td><td>%d</td><td>%d</td><td>%d %c%c</td>"
                "<td>%08x</td><td>%s</td><td>%p</td><td>%p</td><td>%d / %d</td>"
                "<td align=left>%s (%d)</td></tr>\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)), static_cast<int>(s->port),
                s->family, s->type, s->fd, in_read ? 'r' : '-', in_write ? 'w' : '-',
                static_cast<unsigned>(s->open_flags), remote, reinterpret_cast<void*>(s->callback),
                s->callback_data, s->connected, s->listening ? 1 : 0, task_name(s->task), s->task);
    }
    out.put("</tbody></TABLE>\n");
    return static_cast<int>(out.length);
}
