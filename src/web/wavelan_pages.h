// The wireless pages: status/wavelan.html and cgibin/scanwifi.
#pragma once

struct HttpConnection;

int get_status_wavelan(HttpConnection& connection);
// Starts a scan when the results are missing or stale; answers with the wireless status page.
int scanwifi_page(HttpConnection& connection);
// Registers both generators.
void wavelan_pages_register();
