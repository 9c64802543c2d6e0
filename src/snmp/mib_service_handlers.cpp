// Handlers of values kept by other subsystems: the job table rows, the local time, and the
// Wi-Fi and mail values that those services install (absent until they do).
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "net/time/time_base.h"
#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "snmp/mib_answer.h"
#include "snmp/mib_handlers.h"
#include "snmp/mib_tables.h"

namespace {

// Jobs shown by the table: those that were queued at least once, from the list head on.
bool listed(const PrintJob* job) {
    return job->state > JOB_UNUSED;
}

int listed_count() {
    int n = 0;
    Node* head = job_list();
    for (Node* node = head->next; node != head; node = node->next)
        n += listed(static_cast<const PrintJob*>(node)) ? 1 : 0;
    return n;
}

const PrintJob* listed_job(int row) {
    Node* head = job_list();
    for (Node* node = head->next; node != head; node = node->next) {
        const PrintJob* job = static_cast<const PrintJob*>(node);
        if (listed(job) && --row == 0) return job;
    }
    return nullptr;
}

int32_t now_seconds() {
    return static_cast<int32_t>(clock_ticks() / TICKS_PER_SECOND);
}

bool in_kilobytes(const PrintJob* job) {
    return job->bytes > 0x7FFFFFFFu;
}

int job_column(const MibVar* var, const PrintJob* job, uint32_t column, SnmpValue* value) {
    bool started = job->state >= JOB_PROCESSING;
    switch (column) {
    case 1:
        return mib_put_integer(value, SNMP_T_INTEGER, static_cast<int32_t>(job->id));
    case 2:
        return mib_put_integer(value, SNMP_T_INTEGER, job->state);
    case 3:
        return mib_put_integer(value, SNMP_T_INTEGER, job->protocol);
    case 4:
        return mib_put_text(var, value, job->name);
    case 5:
        return mib_put_text(var, value, started ? job_user_at_host(job) : "");
    case 6: {
        uint64_t size = in_kilobytes(job) ? job->bytes / 1024 : job->bytes;
        return mib_put_integer(value, SNMP_T_INTEGER, static_cast<int32_t>(size & 0x7FFFFFFF));
    }
    case 7: {
        char text[64];
        time_format(text, sizeof text, static_cast<Ticks>(job->creation_time) * TICKS_PER_SECOND,
                    "%FT%T%z %Z");
        return mib_put_text(var, value, job->creation_time < 0 ? "" : text);
    }
    case 8: {
        int32_t end = job_finished(job) ? job->completion_time : now_seconds();
        int32_t seconds = end - job->creation_time;
        return mib_put_integer(value, SNMP_T_INTEGER, seconds < 1 ? 1 : seconds);
    }
    case 9: {
        int port = job->physical ? job->printer : g_params.lp[job->printer & 7].prt_port;
        return mib_put_integer(value, SNMP_T_INTEGER, port + 1);
    }
    case 10:
        return mib_put_integer(value, SNMP_T_INTEGER, job->pages);
    case 11:
        return mib_put_integer(value, SNMP_T_INTEGER, in_kilobytes(job) ? 1 : 0);
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

// 22.1.0 the number of jobs; 22.2.1.column.n the n-th job from the list head. A row beyond
// the jobs answers badValue (get-next passes over it).
int job_row(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    const uint8_t* s = var->sub;
    if (var->sub_length == 3 && s[1] == 1)
        return mib_put_integer(value, SNMP_T_INTEGER, listed_count());
    if (var->sub_length != 5) return SNMP_NO_SUCH_NAME;
    const PrintJob* job = listed_job(s[4]);
    if (!job) return SNMP_BAD_VALUE;
    return job_column(var, job, s[3], value);
}

// The local time now ("%FT%T%z %Z"); empty while the time is unknown.
int clock_text(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    char text[64];
    time_format(text, sizeof text, clock_ticks(), "%FT%T%z %Z");
    return mib_put_text(var, value, text);
}

// The network keys and the 802.1X password: stored on set, read as "*****" set or not.
bool is_wifi_secret(const char* name) {
    return strncmp(name, "wifi_wepkey", 11) == 0 || strcmp(name, "wifi_psk") == 0 ||
           strcmp(name, "eap_auth_pwd") == 0;
}

// A text the Wi-Fi layer cannot tell (no reader) is empty: not available.
int layer_text(MibVar* var, SnmpValue* value, const char* (*reader)()) {
    return mib_put_text(var, value, reader ? reader() : "");
}

// The network name: naming a network over SNMP makes the device a station of it.
int network_name(MibVar* var, SnmpValue* value, int set) {
    if (!set) return mib_put_text(var, value, *static_cast<char* const*>(var->value));
    int status = mib_store_value(var->name, value);
    if (status == SNMP_NO_ERROR && snmp_wifi_source()) status = mib_store("wifi_mode", "1");
    return status;
}

// Wireless rows by name: keys and password (stored, never shown), the network name, and the
// values of the Wi-Fi layer.
int wifi(MibVar* var, SnmpValue* value, int set) {
    const char* name = var->name ? var->name : "";
    if (is_wifi_secret(name))
        return set ? mib_store_value(name, value) : mib_put_text(var, value, "*****");
    if (strcmp(name, "wifi_name") == 0) return network_name(var, value, set);
    if (set) return SNMP_READ_ONLY;
    const SnmpWifiSource* wifi = snmp_wifi_source();
    if (!wifi) return SNMP_NO_SUCH_NAME;
    if (strcmp(name, "wvlan_level") == 0 && wifi->level)
        return mib_put_integer(value, SNMP_T_INTEGER, wifi->level());
    if (strcmp(name, "wvlan_status") == 0 && wifi->status)
        return mib_put_integer(value, SNMP_T_INTEGER, wifi->status());
    if (strcmp(name, "wvlan_speed") == 0) return layer_text(var, value, wifi->speed);
    if (strcmp(name, "wvlan_manufacturer") == 0) return layer_text(var, value, wifi->manufacturer);
    if (strcmp(name, "wvlan_current_name") == 0) return layer_text(var, value, wifi->current_name);
    if (strcmp(name, "wvlan_pcmcia_serial") == 0) return layer_text(var, value, wifi->serial);
    return SNMP_NO_SUCH_NAME;
}

// nf_pop3_p3next: seconds to the next POP3 poll; nf_smtp_sign: the signature in use.
int mail(MibVar* var, SnmpValue* value, int set) {
    const char* name = var->name ? var->name : "";
    const SnmpMailSource* source = snmp_mail_source();
    if (strcmp(name, "nf_smtp_sign") == 0) {
        if (!set) {
            const char* text =
                source && source->signature ? source->signature() : g_params.nf_smtp_sign;
            return mib_put_text(var, value, text);
        }
        return mib_store_value(name, value);
    }
    if (set) return SNMP_READ_ONLY;
    if (!source || !source->seconds_to_next_poll) return SNMP_NO_SUCH_NAME;
    int32_t seconds = source->seconds_to_next_poll();
    return mib_put_integer(value, SNMP_T_INTEGER, seconds < 0 ? 0 : seconds);
}

} // namespace

void mib_wifi_rows_show() {
    bool wifi = snmp_wifi_source() != nullptr;
    uint8_t settings = wifi ? MIB_READ_WRITE : MIB_HIDDEN;
    uint8_t values = wifi ? MIB_READ_ONLY : MIB_HIDDEN;
    // The keys read as "*****" (see wifi above). The 802.1X rows serve the wired port too.
    for (const char* name :
         {"wifi_mode", "wifi_name", "wifi_encrypt", "wifi_wepkey1", "wifi_wepkey2", "wifi_wepkey3",
          "wifi_wepkey4", "wifi_keyid", "wifi_psk", "wifi_roaming", "wifi_roamthold"})
        mibvar_set_access(name, settings);
    for (const char* name : {"wvlan_level", "wvlan_speed", "wvlan_status", "wvlan_manufacturer",
                             "wvlan_current_name", "wvlan_pcmcia_serial"})
        mibvar_set_access(name, values);
}

void mib_service_handlers_install() {
    mib_handler_register(MIB_H_JOB, job_row);
    mib_handler_register(MIB_H_CLOCK_TEXT, clock_text);
    mib_handler_register(MIB_H_WIFI, wifi);
    mib_handler_register(MIB_H_MAIL, mail);
}
