// Where a request comes from: whether a browser's request came from this device's own pages
// (its Sec-Fetch-Site, Origin and Referer against the host and port the request went to).
#pragma once

struct HttpConnection;

// The host and port a request went to: its Host header, or without one the device's own
// names (null-terminated list) and the port the connection reached.
struct RequestTarget {
    const char* host_header; // "" or null: none was sent
    const char* const* own;  // names that stand for the device when no Host header came
    int local_port;          // the port the connection reached
    bool tls;                // the connection runs TLS (a Host without port means 443, else 80)
};

// Whether an Origin or Referer value (empty: none given) names the host and port the request
// went to; "null" and values without "scheme://host" never do.
bool http_same_origin(const char* value, const RequestTarget& target);

// Whether a header of the request says it came from another site: Sec-Fetch-Site other than
// "same-origin" or "none", or an Origin or Referer naming another host or port.
bool request_marked_cross_site(const HttpConnection& connection);

// Whether a request may change the device's state: no header says it came from another site
// (Sec-Fetch-Site other than "same-origin" or "none", an Origin or Referer naming another host
// or port), and a browser's request says where it came from (over plain HTTP a page of another
// site that sends no referrer is otherwise indistinguishable from the device's own form).
// Requests of other clients without any of these headers (curl, scripts) may.
bool request_is_same_site(const HttpConnection& connection);

// Whether the connection's Referer names the host and port the request went to.
bool referer_is_own(const HttpConnection& connection);
