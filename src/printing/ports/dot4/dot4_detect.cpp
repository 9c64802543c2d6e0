// Which IEEE 1284.4 layer a printer calls for, from its device ID, and the feature that
// offers the sessions to the port daemon.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "params/params.h"
#include "printing/ports/dot4/dot4_session.h"

namespace {

constexpr int LAYER_PLAIN_DATA = 3;
constexpr int LAYER_NONE = 4;
constexpr int ECP_CHANNEL = 0x4D;
constexpr int ECP_RESET_CHANNEL = 0x4E;

// ECP channels found by the last detection: a new session starts with them.
int g_ecp_channel = ECP_CHANNEL;
int g_ecp_reset_channel = ECP_RESET_CHANNEL;

bool is_letter(char c) {
    return isalpha(static_cast<unsigned char>(c)) != 0;
}

// "D4" as a word of its own: no letter before it, none after it ("D4L3" is judged by what
// follows the "L3").
bool has_d4(const char* set) {
    for (const char* at = strstr(set, "D4"); at; at = strstr(at + 1, "D4")) {
        if (at != set && is_letter(at[-1])) continue;
        const char* after = at + 2;
        if (after[0] == 'L' && after[1] == '3') after += 2;
        if (!is_letter(*after)) return true;
    }
    return false;
}

int detect_hp(PeripheralIO* p) {
    int index = p->port_index;
    if (p->kind == PORT_KIND_LPT && index >= 0 && index < PORT_COUNT && !g_params.pp[index].ecp)
        return LAYER_PLAIN_DATA;
    g_ecp_channel = ECP_CHANNEL;
    g_ecp_reset_channel = ECP_RESET_CHANNEL;
    const char* at = strstr(p->raw_id, "1284.4DL:");
    if (!at) return LAYER_PLAIN_DATA;
    unsigned a = 0, b = 0;
    if (sscanf(at + strlen("1284.4DL:"), "%x,%x", &a, &b) == 2) {
        g_ecp_channel = int(a);
        g_ecp_reset_channel = int(b);
    }
    return DOT4_PLAIN;
}

PeripheralIO* make_session(int variant, PeripheralIO* physical) {
    PeripheralIO* p = dot4_session_new(variant, physical);
    if (p) {
        auto* s = static_cast<Dot4Session*>(p);
        s->ecp_channel = g_ecp_channel;
        s->ecp_reset_channel = g_ecp_reset_channel;
    }
    return p;
}

PortFeature g_feature;

} // namespace

int dot4_detect(PeripheralIO* p) {
    if (p->kind == PORT_KIND_LPT && strstr(p->command_set, "ZELO")) return LAYER_NONE;
    switch (p->brand) {
    case 1:
        return detect_hp(p);
    case 3:
        return has_d4(p->command_set) ? DOT4_D4 : LAYER_PLAIN_DATA;
    case 5:
        return strstr(p->command_set, "ZELO") ? DOT4_ZELO : LAYER_PLAIN_DATA;
    default:
        return LAYER_PLAIN_DATA;
    }
}

void dot4_install() {
    g_feature.name = "dot4";
    g_feature.dot4_detect = dot4_detect;
    g_feature.dot4_session = make_session;
    g_feature.stop = dot4_sweep;
    port_feature_add(&g_feature);
}
