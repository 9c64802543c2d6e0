// The error pages of the web server, written at the connection's output area with the page
// footer; each returns its length.
#pragma once

struct HttpConnection;

int error_page_400(HttpConnection& connection);
// `message` (may be null) is the heading; it is HTML-escaped.
int error_page_403(HttpConnection& connection, const char* message);
// Names the requested page (`page_name`), HTML-escaped.
int error_page_404(HttpConnection& connection);
int error_page_405(HttpConnection& connection);
// The 401 answer with the realm `sys_name` (escaped), in the current UI language.
int error_page_401(HttpConnection& connection);
