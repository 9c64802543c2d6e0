// Wi-Fi and wired IEEE 802.1X through wpa_supplicant, run as a child process and driven only
// through its text control interface: start and stop, the control client, the STATUS and BSS
// readers, the scan list, the event monitor, the network set-up, WPS and the Wi-Fi LED.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "kernel/kernel.h"

struct Socket;
struct TextOut;

// ---- Records ---------------------------------------------------------------------------
// Bounds of what an access point can make us store.
constexpr size_t WIFI_SSID_MAX = 64;    // characters of an SSID kept
constexpr size_t WIFI_FLAGS_MAX = 256;  // characters of a flags text kept
constexpr size_t WIFI_BSSID_MAX = 32;   // characters of a BSSID text kept
constexpr size_t WIFI_IE_MAX = 2048;    // information-element bytes kept
constexpr size_t WPA_COMMAND_MAX = 255; // longest command sent
constexpr size_t WPA_REPLY_SIZE = 4096; // reply buffer of wpa_ctrl_command
constexpr size_t WPA_EVENT_SIZE = 1024; // one event message, NUL included

// One access point of the scan list (heap record, zero-filled when made).
struct WifiBss {
    WifiBss* next;
    int32_t id;
    char* bssid;
    int32_t freq;
    int32_t channel;
    int32_t capabilities;
    int32_t noise;
    int32_t level;
    int32_t snr;
    char* flags;
    char* ssid;
    int32_t ie_length; // IE bytes + 2
    uint8_t* ie;       // followed by two zero bytes
};

// The last WPS credential, from the attributes of the credential event.
struct WpsCredential {
    uint8_t ssid[32];
    uint8_t ssid_length;
    uint16_t auth_type;
    uint16_t encr_type;
    uint8_t key_index;
    uint8_t key[64];
    uint8_t key_length;
    uint8_t mac[6];
};

// State codes of the Wi-Fi LED.
enum WifiState : int {
    WIFI_SEARCHING = 0,
    WIFI_DISCONNECTED = 1,
    WIFI_ADHOC_JOINED = 2,
    WIFI_CONNECTED = 3,
    WIFI_WPS_RUNNING = 4,
    WIFI_WPS_OVERLAP = 5,
    WIFI_GROUP_OWNER = 6,
    WIFI_STATION_JOINED = 7,
};

// ---- Reply readers (pure) --------------------------------------------------------------
// The first line of text[0..length) that begins with key: its value up to the line end into
// out (out_size bytes, NUL-terminated, cut to fit); "" when none. Returns the length copied.
int text_find_value(const char* key, const char* text, size_t length, char* out, size_t out_size);
// length hexadecimal digits (an even count) into length / 2 bytes at out; false for an odd
// count or a character that is no digit.
bool wpa_hex_decode(const char* hex, size_t length, uint8_t* out);
// IEEE 802.11 channel of a frequency in MHz; 0 outside the 2.4, 4.9 and 5 GHz bands.
int wifi_channel(int freq);
WifiBss* wifi_bss_new();
void wifi_bss_free(WifiBss* entry);
// Applies one "key=value" line of a BSS reply (length bytes, no line end needed).
void wifi_bss_parse_line(WifiBss* entry, const char* line, size_t length);
// Applies every line of a BSS reply.
void wifi_bss_parse(WifiBss* entry, const char* reply, size_t length);
// The RSN decoding of an element (bytes from the id byte on, size bytes) into out.
void wifi_rsn_decode(const uint8_t* element, size_t size, TextOut& out);
// Name of an information element id.
const char* wifi_ie_name(int id);

// Events of the monitor, by their prefix.
enum WifiEvent : int {
    WEV_BSS_REMOVED,
    WEV_BSS_ADDED,
    WEV_SCAN_RESULTS,
    WEV_CONNECTED,
    WEV_WPS_TIMEOUT,
    WEV_DISCONNECTED,
    WEV_WPS_CRED,
    WEV_AP_STA_CONNECTED,
    WEV_P2P_GROUP_STARTED,
    WEV_WPS_OVERLAP,
    WEV_COUNT
};
// The event a message begins with (WEV_COUNT: none); *rest is the text after the prefix.
int wifi_event_match(const char* message, size_t length, const char** rest, size_t* rest_length);
// The BSSID of a BSS event's text (after the id word): its start and length; false when the
// text is too short to hold one.
bool wifi_event_bss(const char* rest, size_t length, const char** bssid, size_t* bssid_length);
// The connected BSSID of a connection event's text; false (and six zeros) when there is none.
bool wifi_connected_bssid(const char* rest, size_t length, uint8_t out[6]);
// The credential attributes (hexadecimal text) of a credential event; false when unreadable.
bool wps_cred_parse(const char* hex, size_t length, WpsCredential* out);
// The stored wifi_encrypt value that a credential selects.
int wps_cred_encrypt(const WpsCredential& cred);

// ---- Command values (pure) -------------------------------------------------------------
// A text as a supplicant value that no byte can break out of: quoted when every byte is
// printable ASCII, else as hexadecimal digits. False when it does not fit out_size.
bool wpa_value(const char* text, char* out, size_t out_size);
// A WEP key: the digits after "0x"/"0X" as they stand when they are all hexadecimal, else the
// key as wpa_value.
bool wpa_wep_value(const char* key, char* out, size_t out_size);
// A pre-shared key: 64 hexadecimal digits as they stand, else a passphrase of 8 to 63
// printable characters quoted; false for anything else.
bool wpa_psk_value(const char* key, char* out, size_t out_size);
// True when text holds no control character (a line of its own may carry it).
bool wpa_plain_line(const char* text);

// Removes the control characters of text in place (line feeds kept when asked) for the text
// forms of the pages, mails and printed pages; returns the new length.
size_t wifi_strip_controls(char* text, bool keep_lines);

// Wi-Fi Direct group owner: SSID "DIRECT-" + device name cut to 25 characters less the
// postfix's length + postfix; passphrase of 8 characters from the system's random source.
void p2p_go_ssid(const char* device_name, const char* postfix, char* out, size_t out_size);
bool p2p_go_passphrase(char out[9]);

// ---- Supplicant process ----------------------------------------------------------------
// The supplicant program (default "/usr/sbin/wpa_supplicant"; the environment variable
// PS_WPA_SUPPLICANT overrides it).
const char* supplicant_program();
// Starts the supplicant for the interface: state 0 wired 802.1X, 1 or 2 Wi-Fi; then task
// "WPS-monitor". Returns 0 (-1 when the program could not be started).
int wifi_start(const char* ifname, int state);
// Ends the supplicant process after TERMINATE: a bounded wait, then a kill. Only our child.
void supplicant_stop();
// The stop has begun: a supplicant that ends now is not started again.
void supplicant_stop_begin();
bool supplicant_stopping();
// Called by the monitor when the supplicant has ended before the stop: waits the restart
// pause (on the board clock) and starts it again. False when it was not started (the stop
// began, or the start failed and waits for the next pause).
bool supplicant_restart(int state);
// The monitor task ends (a later wifi_start may make a new one).
[[noreturn]] void supplicant_monitor_exit();
// The monitor task's first step: INTERFACE_ADD on the global control socket.
bool supplicant_add_interface();
// The pid of the running supplicant (0: none).
int supplicant_pid();
// True when the supplicant was started for wired IEEE 802.1X.
bool supplicant_wired();
// The interface the supplicant was started for ("" before).
const char* supplicant_ifname();

// ---- Control client ----------------------------------------------------------------------
int wpa_ctrl_request(Socket* s, const char* command, size_t length, char* reply, size_t size);
int wpa_ctrl_request_ok(Socket* s, const char* command, size_t length);
int wpa_set_network(Socket* s, const char* id, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void wpa_ctrl_command(Buffer* out, const char* command, size_t length);
void wifi_status(Buffer* out);
int wifi_scan();
// A scan that replaces the stamp `previous` (already set to 0 by the caller, or the current
// one); 1 when the supplicant took the request.
int wifi_scan_after(Ticks previous);
int wifi_terminate();
int wifi_lock(const char* caller, int wait);
void wifi_unlock(const char* caller);
void wpa_ctrl_close(Socket* s);

// ---- STATUS readers --------------------------------------------------------------------
int wvlan_get_current_name(const char* reply, size_t length, char* out, size_t size);
int wifi_status_p2p_addr(const char* reply, size_t length, char* out, size_t size);
int wifi_status_uuid(const char* reply, size_t length, char* out, size_t size);
int wifi_status_wpa_state(const char* reply, size_t length, char* out, size_t size);
int wvlan_get_level(const char* reply, size_t length, int* level, int* snr, int* noise);
int wvlan_get_manufacturer(char* out, size_t size);

// ---- Scan list ---------------------------------------------------------------------------
// -1 never scanned, 0 a scan is running, else the tick of the last results.
extern Ticks g_wifi_scan_time;
extern int32_t g_wifi_bss_count;
// Results older than this count as stale.
constexpr Ticks WIFI_SCAN_STALE_TICKS = 1500;
// No results yet (never scanned) or stale ones; false while a scan runs.
bool wifi_scan_stale();
WifiBss* wifi_bss_list(); // head; read under the Wi-Fi lock
int addWifiStation(const char* bssid, size_t length);
// Empties the scan list (a new supplicant reports its access points again); no results yet.
void wifi_bss_clear();
int rmWifiStation(const char* bssid, size_t length);
// One scan-list entry of the statistics section, HTML or text.
void wifi_stats_entry(TextOut& out, const WifiBss* entry, int number, bool html);
// The wireless statistics section: HTML in mode 2, text otherwise; returns the length.
int wvlan_html_stats(char* buffer, size_t capacity, int mode);

// Adds the Wi-Fi subsystem's entry to the interface: the statistics section and link text of
// the pages, the link kind for the LED and whether the wired interface wants a supplicant.
void wifi_join_interface();

// ---- Monitor, set-up, WPS, LED ---------------------------------------------------------
void wps_monitor_task(intptr_t state, intptr_t ifname);
int wifi_configure(int state, const char* ifname);
// Handles one message of the supplicant (the monitor's dispatch).
void wifi_event_dispatch(const char* message, size_t length);
void wps_pbc_task(intptr_t ifname, intptr_t);
void wps_cred_apply();
void wps_cred_save(const WpsCredential& cred);
void wps_cred_get(WpsCredential* out);
int wifi_led_state(int state);
int wifi_recorded_state();
extern uint8_t g_wifi_connected_bssid[6];
extern int32_t g_wifi_connections;
extern uint8_t g_wps_running;
extern uint8_t g_wps_task;
// A PEAP/TTLS network was set up without a CA certificate: the server is not verified.
extern bool g_wifi_server_unverified;
