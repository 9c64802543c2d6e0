// Where a request comes from: Sec-Fetch-Site, Origin and Referer against the Host it went to.
#include "web/request_site.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "io/socket.h"
#include "params/params.h"
#include "web/http_connection.h"

namespace {

// Decides whether a request came from the device's own pages by comparing the site its headers
// name with the target it reached. Header values and the Host header go through the same splitter,
// which yields a lower-case host and a port, so the two sides compare directly. with_target builds
// the target from the connection and lends it to a comparison. request_marked_cross_site looks for
// a contradicting header, and request_is_same_site adds the rule for browsers that send none.
constexpr int HTTP_DEFAULT_PORT = 80;
constexpr int HTTPS_DEFAULT_PORT = 443;

// Host and port of an authority ("host", "host:port", "[v6]:port", "user@host") of `length`
// characters; `port` is -1 when none is written and 0 when it is no number.
void split_authority(const char* start, size_t length, char* host, size_t size, int* port) {
    // What stands before the '@' is no part of the host, so start moves behind it and length
    // shrinks by the same amount: "user@host" with 9 characters leaves "host" with 4.
    const char* at = static_cast<const char*>(memchr(start, '@', length));
    if (at) {
        length -= static_cast<size_t>(at + 1 - start);
        start = at + 1;
    }
    const char* end = start + length;
    const char* host_end = end;
    if (*start == '[') { // an IPv6 literal keeps its colons
        const char* close = static_cast<const char*>(memchr(start, ']', length));
        if (close) {
            ++start;
            host_end = close;
        }
    } else {
        const char* colon = static_cast<const char*>(memchr(start, ':', length));
        if (colon) host_end = colon;
    }
    size_t n = static_cast<size_t>(host_end - start);
    if (n >= size) n = size - 1;
    for (size_t i = 0; i < n; ++i)
        host[i] = static_cast<char>(start[i] >= 'A' && start[i] <= 'Z' ? start[i] + 32 : start[i]);
    host[n] = '\0';
    // For a bracketed literal host_end stands on the ']', so the port's colon is looked for one
    // character later: "[::1]:8080" gives host "::1" and port 8080.
    const char* colon = host_end < end && *host_end == ']' ? host_end + 1 : host_end;
    *port = -1;
    if (colon < end && *colon == ':') {
        char* stop = nullptr;
        // The number must reach exactly to the end of the authority, so "80x", an empty port and
        // values outside 1 to 65535 yield 0, which origin_of rejects.
        long value = strtol(colon + 1, &stop, 10);
        *port = stop == end && value > 0 && value < 65536 ? static_cast<int>(value) : 0;
    }
}

// Host and port named by an Origin or Referer value; false without "scheme://host".
bool origin_of(const char* value, char* host, size_t size, int* port) {
    while (*value == ' ' || *value == '\t')
        ++value;
    const char* slashes = strstr(value, "://");
    if (!slashes || slashes == value) return false;
    const char* start = slashes + 3;
    split_authority(start, strcspn(start, "/?#"), host, size, port);
    // Only an unwritten port (-1) takes the scheme's default; a malformed one stays 0. Another
    // scheme without a port keeps -1, which the final check refuses.
    if (*port < 0) {
        size_t scheme = static_cast<size_t>(slashes - value);
        if (scheme == 4 && strncasecmp(value, "http", 4) == 0) *port = HTTP_DEFAULT_PORT;
        if (scheme == 5 && strncasecmp(value, "https", 5) == 0) *port = HTTPS_DEFAULT_PORT;
    }
    return host[0] != '\0' && *port > 0;
}

// The local address without the IPv4-mapped prefix of a dual-stack socket.
const char* plain_address(const char* address) {
    // The dot shows that an IPv4 address follows the 7-character prefix; other IPv6 addresses are
    // returned unchanged. The result points into the argument and lives no longer than it.
    if (strncasecmp(address, "::ffff:", 7) == 0 && strchr(address + 7, '.')) return address + 7;
    return address;
}

int local_port(const HttpConnection& c) {
    if (!c.stream.socket) return 0;
    const sockaddr_storage& local = sock_local(c.stream.socket);
    if (local.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    return 0;
}

bool fetch_site_allowed(const char* site) {
    return site[0] == '\0' || strcasecmp(site, "same-origin") == 0 || strcasecmp(site, "none") == 0;
}

// Compares a header value with the connection's own target.
template <typename Compare> bool with_target(const HttpConnection& c, Compare compare) {
    // The list of names sits in this stack frame and the target only points to it, so the
    // comparison runs inside the call and must not keep the target.
    const char* own[] = {plain_address(c.local_address()), c.server_address,
                         g_params.sys_name ? g_params.sys_name : "", nullptr};
    RequestTarget target{c.host, own, local_port(c), c.runs_tls()};
    return compare(target);
}

} // namespace

bool http_same_origin(const char* value, const RequestTarget& target) {
    if (!value || value[0] == '\0') return true; // not given: nothing to compare
    char host[128];
    int port = 0;
    if (!origin_of(value, host, sizeof host, &port)) return false;
    if (target.host_header && target.host_header[0]) {
        char wanted[128];
        int wanted_port = 0;
        split_authority(target.host_header, strlen(target.host_header), wanted, sizeof wanted,
                        &wanted_port);
        if (wanted_port < 0) wanted_port = target.tls ? HTTPS_DEFAULT_PORT : HTTP_DEFAULT_PORT;
        return port == wanted_port && strcmp(host, wanted) == 0;
    }
    // Without a Host header no port was named by the client, so the one the connection reached has
    // to match; empty names in the list are skipped.
    if (port != target.local_port) return false;
    for (const char* const* own = target.own; own && *own; ++own)
        if ((*own)[0] && strcasecmp(host, *own) == 0) return true;
    return false;
}

bool request_marked_cross_site(const HttpConnection& c) {
    if (!fetch_site_allowed(c.fetch_site)) return true;
    return !with_target(c, [&c](const RequestTarget& t) {
        return http_same_origin(c.origin, t) && http_same_origin(c.referer, t);
    });
}

bool request_is_same_site(const HttpConnection& c) {
    if (c.from_browser && !c.fetch_site[0] && !c.origin[0] && !c.referer[0]) return false;
    return !request_marked_cross_site(c);
}

// http_same_origin accepts an absent value, so an empty Referer has to be ruled out here first.
bool referer_is_own(const HttpConnection& c) {
    return c.referer[0] &&
           with_target(c, [&c](const RequestTarget& t) { return http_same_origin(c.referer, t); });
}
