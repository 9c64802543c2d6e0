// The wireless pages: status/wavelan.html, cgibin/scanwifi, config/wavlan.html and
// config/authenticate.html.
#pragma once

struct HttpConnection;

constexpr int PAGE_CONFIG_WAVLAN = 32; // config/wavlan.html

int get_status_wavelan(HttpConnection& connection);
// Starts a scan when the results are missing or stale; answers with the wireless status page.
int scanwifi_page(HttpConnection& connection);
// The wireless settings; "preset=N" in the query takes entry N of the scan list.
int get_config_wavelan(HttpConnection& connection);
// Wired 802.1X settings (HTTPS only).
int authenticate_page(HttpConnection& connection);
// Registers the four generators.
void wifi_pages_register();
