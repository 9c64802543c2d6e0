// The network set-up: the one network that the stored Wi-Fi and 802.1X parameters describe,
// added and enabled through the control interface. Texts from the parameters go as quoted or
// hexadecimal values (wpa_value), never spliced into a line as they stand.
#include "net/wifi/wifi.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "io/socket.h"
#include "net/certs/certs.h"
#include "params/params.h"
#include "platform/platform.h"
#include "product/product.h"

bool g_wifi_server_unverified = false;

namespace {

constexpr size_t VALUE_SIZE = 200;
constexpr const char* ROOT_CERT = "/etc/certs/cert_root.pem";
constexpr const char* SERVER_CERT = "/etc/certs/cert_srv.pem";
constexpr const char* SERVER_KEY = "/etc/certs/cert_pkey.pem";

struct Setup {
    Socket* s;
    const char* id;
};

bool is_wpa(int encrypt) {
    return encrypt >= 3 && encrypt <= 9;
}

bool file_exists(const char* logical) {
    struct stat st;
    return stat(sys_path(logical).c_str(), &st) == 0;
}

bool empty(const char* text) {
    return !text || !*text;
}

// "name <value>" with the text as a safe value; skipped when it cannot be made.
void set_text(const Setup& n, const char* name, const char* text) {
    char value[VALUE_SIZE];
    if (!wpa_value(text ? text : "", value, sizeof value)) return;
    wpa_set_network(n.s, n.id, "%s %s", name, value);
}

// A file path: the real path under the device root, as a safe value.
void set_path(const Setup& n, const char* name, const char* logical) {
    set_text(n, name, sys_path(logical).c_str());
}

// The network id: the reply up to its first line end.
bool add_network(Socket* s, char* id, size_t size) {
    char reply[16];
    int len = wpa_ctrl_request(s, "ADD_NETWORK", 11, reply, sizeof reply - 1);
    if (len <= 0) return false;
    reply[len] = '\0';
    char* nl = strchr(reply, '\n');
    if (!nl || nl == reply) return false;
    *nl = '\0';
    snprintf(id, size, "%s", reply);
    return true;
}

void key_management(const Setup& n) {
    int type = g_params.eap_auth_type;
    bool wpa = is_wpa(g_params.wifi_encrypt);
    if (type <= 2) {
        wpa_set_network(n.s, n.id, "key_mgmt %s", wpa ? "WPA-PSK" : "NONE");
    } else if (wpa) {
        wpa_set_network(n.s, n.id, "key_mgmt WPA-EAP");
    } else {
        wpa_set_network(n.s, n.id, "key_mgmt IEEE8021X");
        int e = g_params.wifi_encrypt;
        wpa_set_network(n.s, n.id, "eapol_flags %d", e == 1 || e == 2 ? 3 : 0);
    }
}

// The group owner's own network: its SSID by the device name and a passphrase from the
// random source, as a persistent group that P2P_GROUP_ADD starts. The passphrase is sent to
// the supplicant only, never printed.
void group_owner(Socket* s) {
    char gid[16];
    if (!add_network(s, gid, sizeof gid)) return;
    Setup g{s, gid};
    char ssid[48], pass[9];
    p2p_go_ssid(g_product.default_name, "", ssid, sizeof ssid);
    set_text(g, "ssid", ssid);
    if (p2p_go_passphrase(pass)) set_text(g, "psk", pass);
    memset(pass, 0, sizeof pass);
    wpa_set_network(s, gid, "mode 3");
    wpa_set_network(s, gid, "disabled 2");
    char command[48];
    int len = snprintf(command, sizeof command, "P2P_GROUP_ADD persistent=%s", gid);
    wpa_ctrl_request_ok(s, command, len);
}

void mode_lines(const Setup& n) {
    if (g_params.wifi_mode == 3) {
        wpa_set_network(n.s, n.id, "mode 1");
    } else if (g_params.wifi_mode == 1) {
        wpa_set_network(n.s, n.id, "mode 0");
    } else {
        char command[WPA_COMMAND_MAX + 1];
        // The device name is the board's own; a control character would end the line.
        if (wpa_plain_line(g_product.default_name)) {
            int len =
                snprintf(command, sizeof command, "SET device_name %s", g_product.default_name);
            if (len > 0 && static_cast<size_t>(len) < sizeof command)
                wpa_ctrl_request_ok(n.s, command, len);
        }
        const char* type = "SET device_type 1-0050F204-1";
        wpa_ctrl_request_ok(n.s, type, strlen(type));
        group_owner(n.s);
        wpa_ctrl_request_ok(n.s, "SCAN", 4);
    }
}

void wep_keys(const Setup& n) {
    char* const keys[] = {g_params.wifi_wepkey1, g_params.wifi_wepkey2, g_params.wifi_wepkey3,
                          g_params.wifi_wepkey4};
    for (int i = 0; i < 4; ++i) {
        if (empty(keys[i])) continue;
        char value[VALUE_SIZE];
        if (wpa_wep_value(keys[i], value, sizeof value))
            wpa_set_network(n.s, n.id, "wep_key%d %s", i, value);
    }
    wpa_set_network(n.s, n.id, "wep_tx_keyidx %d", g_params.wifi_keyid - 1);
    wpa_set_network(n.s, n.id, "priority 5");
}

void ciphers(const Setup& n, int e) {
    if (e >= 7 && e <= 9) {
        wpa_set_network(n.s, n.id, "group CCMP TKIP");
        wpa_set_network(n.s, n.id, "pairwise CCMP TKIP");
    } else if (e == 3 || e == 5) {
        wpa_set_network(n.s, n.id, "group TKIP");
        wpa_set_network(n.s, n.id, "pairwise TKIP");
    } else if (e == 4 || e == 6) {
        wpa_set_network(n.s, n.id, "group CCMP");
        wpa_set_network(n.s, n.id, "pairwise CCMP");
    } else if (e == 1) {
        wpa_set_network(n.s, n.id, "group WEP104 WEP40");
    }
}

void protocol(const Setup& n, int e) {
    if (e == 9)
        wpa_set_network(n.s, n.id, "proto RSN WPA");
    else if (e == 3 || e == 4 || e == 7)
        wpa_set_network(n.s, n.id, "proto WPA");
    else if (e == 5 || e == 6 || e == 8)
        wpa_set_network(n.s, n.id, "proto RSN");
}

void wireless_lines(const Setup& n) {
    int e = g_params.wifi_encrypt;
    key_management(n);
    set_text(n, "ssid", g_params.wifi_name);
    wpa_set_network(n.s, n.id, "scan_ssid 1");
    mode_lines(n);
    if (e == 1 || e == 2) wep_keys(n);
    ciphers(n, e);
    if (e == 2) wpa_set_network(n.s, n.id, "auth_alg SHARED");
    protocol(n, e);
    char value[VALUE_SIZE];
    if (is_wpa(e) && !empty(g_params.wifi_psk)) {
        if (wpa_psk_value(g_params.wifi_psk, value, sizeof value))
            wpa_set_network(n.s, n.id, "psk %s", value);
        else
            fprintf(stderr, "wifi_configure(): the stored key is no valid WPA key\n");
    }
}

void eap_method(const Setup& n, int state) {
    int type = g_params.eap_auth_type;
    switch (type) {
    case 3:
        wpa_set_network(n.s, n.id, "eap %s", state == 0 ? "MD5" : "MD5 LEAP");
        set_text(n, "identity", g_params.eap_auth_name);
        set_text(n, "password", g_params.eap_auth_pwd);
        break;
    case 4:
        wpa_set_network(n.s, n.id, "eap TLS");
        break;
    case 5:
        wpa_set_network(n.s, n.id, "eap TTLS");
        break;
    case 6:
        wpa_set_network(n.s, n.id, "eap PEAP");
        break;
    case 7:
        wpa_set_network(n.s, n.id, "eap FAST");
        set_path(n, "pac_file", "/var/cert_pac");
        break;
    default:
        break;
    }
}

void eap_identity(const Setup& n) {
    int type = g_params.eap_auth_type;
    if (type == 4 && cert_read_info(0, 0, nullptr) > 0) {
        set_text(n, "identity", cert_form_get(0));
        cert_form_free();
    } else {
        set_text(n, "identity", g_params.eap_auth_name);
    }
}

void eap_certificates(const Setup& n) {
    int type = g_params.eap_auth_type;
    bool root = file_exists(ROOT_CERT);
    if (type != 7) {
        if (root) set_path(n, "ca_cert", ROOT_CERT);
        if (type == 4) {
            set_path(n, "client_cert", SERVER_CERT);
            set_path(n, "private_key", SERVER_KEY);
        }
    }
    // Tunnelled methods without a CA certificate connect to any server: say so on the pages.
    g_wifi_server_unverified = (type == 5 || type == 6) && !root;
    if (g_params.eap_auth_opt == 5) {
        if (root) set_path(n, "ca_cert2", ROOT_CERT);
        set_path(n, "client_cert2", SERVER_CERT);
        set_path(n, "private_key2", SERVER_KEY);
    }
}

void phase_lines(const Setup& n) {
    static const char* const phase1[] = {"peaplabel=0", "peaplabel=1", "peapver=0", "peapver=1",
                                         "fast_provisioning=2"};
    static const char* const phase2[] = {"auth=MSCHAP", "auth=MSCHAPV2", "auth=PAP", "autheap=MD5",
                                         "autheap=TLS"};
    int inner = g_params.eap_auth_inner, opt = g_params.eap_auth_opt;
    if (inner >= 1 && inner <= 5) wpa_set_network(n.s, n.id, "phase1 \"%s\"", phase1[inner - 1]);
    if (opt >= 1 && opt <= 5) wpa_set_network(n.s, n.id, "phase2 \"%s\"", phase2[opt - 1]);
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The add-on is a setting of the administrator's, "name value", sent as it stands: one line
// without control characters and without a line end, which the supplicant would take as part
// of the value. A refusal is logged with the setting's name only (the value may be a secret):
// the leading characters a name is made of, whatever stands between the name and the value.
void wpa_addon(const Setup& n, const char* addon) {
    int name = 0;
    while (is_name_char(addon[name]))
        ++name;
    if (!wpa_plain_line(addon)) {
        fprintf(stderr, "wifi_configure(): WPA add-on %.*s not sent (control characters)\n", name,
                addon);
        return;
    }
    if (wpa_set_network(n.s, n.id, "%s", addon) != 0)
        fprintf(stderr, "wifi_configure(): WPA add-on %.*s refused by the supplicant\n", name,
                addon);
}

void eap_lines(const Setup& n, int state) {
    int type = g_params.eap_auth_type;
    eap_method(n, state);
    if (type >= 4 && type <= 7) {
        eap_identity(n);
        if (!empty(g_params.eap_auth_pwd)) set_text(n, "password", g_params.eap_auth_pwd);
        eap_certificates(n);
    } else {
        g_wifi_server_unverified = false;
    }
    phase_lines(n);
    if (!empty(g_params.eap_auth_anonymous_name))
        set_text(n, "anonymous_identity", g_params.eap_auth_anonymous_name);
    if (!empty(g_params.eap_auth_wpa_addon)) wpa_addon(n, g_params.eap_auth_wpa_addon);
}

} // namespace

int wifi_configure(int state, const char* ifname) {
    Socket* s = wifi_ctrl_open(ifname);
    if (!s) return 0;
    char id[16];
    if (!add_network(s, id, sizeof id)) {
        wpa_ctrl_close(s);
        return 0;
    }
    Setup n{s, id};
    wpa_set_network(s, id, "priority 10");
    if (state == 1) wireless_lines(n);
    if (state == 0) wpa_set_network(s, id, "key_mgmt IEEE8021X");
    eap_lines(n, state);
    if (g_params.wifi_roaming)
        wpa_set_network(s, id, "bgscan \"simple:%d:-%d:%d\"", g_params.wifi_roamivalshort,
                        g_params.wifi_roamthold, g_params.wifi_roamivallong);
    char command[32];
    int len = snprintf(command, sizeof command, "ENABLE_NETWORK %s", id);
    wpa_ctrl_request_ok(s, command, len);
    const char* ap_scan = state == 0 ? "AP_SCAN 0" : "AP_SCAN 1";
    int ok = wpa_ctrl_request_ok(s, ap_scan, strlen(ap_scan)) == 0;
    wpa_ctrl_close(s);
    return ok;
}
