// IPsec template fields of a configuration form.
#include "web/configure_ipsec.h"

#include <cctype>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "params/params.h"

namespace {

// Takes form fields one at a time and decides by prefix, template number and suffix whether a
// field is finished here or goes on to be stored as it is. List values gather in static buffers
// after a begin field and are stored, joined by commas, at the end field. An empty name first
// detaches what refers to the template; the end field then reads the name from g_params to decide
// on clearing. A form therefore has to send begin first, then the name and list values, and end
// last.
constexpr size_t LIST_SIZE = 128;
constexpr int RULES = 4;

// One template's lists exist from its begin field to its end field.
struct TemplateLists {
    // While this is false, list values are dropped and an end field stores nothing, so a stray
    // field cannot replace a stored list.
    bool open;
    // Services fill list[0] alone; key exchange uses all three, in the order of KEYX_LISTS.
    char list[3][LIST_SIZE];
};
TemplateLists g_services[4];
TemplateLists g_key_exchange[4];

void store(const char* name, const char* value, int32_t* stored) {
    // Only a result of 0 from params_set raises the counter; any other result passes without a
    // report.
    if (params_set(name, value) == 0 && stored) ++*stored;
}

void store_indexed(const char* prefix, int n, const char* suffix, const char* value,
                   int32_t* stored) {
    char name[64];
    snprintf(name, sizeof name, "%s%d%s", prefix, n, suffix);
    store(name, value, stored);
}

void append_item(char* list, const char* value) {
    size_t used = strlen(list);
    // The extra 1 is the comma, which the first item does not need. With 120 characters used, a
    // value of 6 gives 127 and fits with its NUL; a value of 7 gives 128 and is dropped whole,
    // leaving the list as it was.
    size_t add = strlen(value) + (used ? 1 : 0);
    if (used + add > LIST_SIZE - 1) return;
    if (used) list[used++] = ',';
    strcpy(list + used, value);
}

// The template number behind prefix (one digit, within 1..count), else 0; suffix points after it.
int template_number(const char* name, const char* prefix, int count, const char** suffix) {
    size_t n = strlen(prefix);
    if (strncmp(name, prefix, n) != 0) return 0;
    char digit = name[n];
    // A second digit is refused as well: with count 4, "iserv_tmpl2_name" gives 2, while
    // "iserv_tmpl5_name" and "iserv_tmpl12_name" give 0.
    if (digit < '1' || digit > '0' + count || isdigit(static_cast<unsigned char>(name[n + 1])))
        return 0;
    *suffix = name + n + 1;
    return digit - '0';
}

// Every rule using template t of a kind (its rule field) is detached and disabled.
void detach_rules(const char* rule_field, int t, int32_t* stored) {
    for (int r = 1; r <= RULES; ++r) {
        const IpsecRule& rule = g_params.ipsec_rule[r - 1];
        // A rule_field that matches none of the three leaves 0 here, which equals no template
        // because numbers start at 1.
        uint16_t used = 0;
        if (strcmp(rule_field, "_iaddr_tmpl") == 0) used = rule.iaddr_tmpl;
        if (strcmp(rule_field, "_iserv_tmpl") == 0) used = rule.iserv_tmpl;
        if (strcmp(rule_field, "_ipsec_tmpl") == 0) used = rule.ipsec_tmpl;
        // Example: for t = 2 and a rule 3 whose iaddr_tmpl is 2, ipsec_rule3_iaddr_tmpl is set to
        // "0" and ipsec_rule3_enabled to "off".
        if (used != t) continue;
        store_indexed("ipsec_rule", r, rule_field, "0", stored);
        store_indexed("ipsec_rule", r, "_enabled", "off", stored);
    }
}

bool name_empty(const char* text) {
    return !text || !text[0];
}

int address_template(int n, const char* suffix, const char* value, int32_t* stored) {
    // Address templates collect no list, so begin is only kept from being stored as a parameter.
    if (strcmp(suffix, "_begin") == 0) return 1;
    if (strcmp(suffix, "_end") == 0) {
        if (name_empty(g_params.iaddr_tmpl[n - 1].name)) {
            for (const char* s : {"_ip_remote", "_ip6_local", "_ip6_remote"})
                store_indexed("iaddr_tmpl", n, s, "", stored);
        }
        return 1;
    }
    // Returning 0 afterwards lets the empty name itself be stored, which the end field relies on.
    if (strcmp(suffix, "_name") == 0 && !value[0]) detach_rules("_iaddr_tmpl", n, stored);
    return 0;
}

int service_template(int n, const char* suffix, const char* value, int32_t* stored) {
    TemplateLists& t = g_services[n - 1];
    if (strcmp(suffix, "_begin") == 0) {
        t.open = true;
        t.list[0][0] = '\0';
        return 1;
    }
    if (strcmp(suffix, "_services") == 0) {
        if (t.open) append_item(t.list[0], value);
        return 1;
    }
    if (strcmp(suffix, "_end") == 0) {
        if (!t.open) return 1;
        // Closed before the early return below, so template 1 also drops list values that come
        // after its end field.
        t.open = false;
        // The built-in template 1 ("ALL") is shown disabled and never sends its list.
        if (n == 1) return 1;
        bool empty = name_empty(g_params.iserv_tmpl[n - 1].name);
        store_indexed("iserv_tmpl", n, "_services", empty ? "" : t.list[0], stored);
        t.open = false;
        return 1;
    }
    if (strcmp(suffix, "_name") == 0 && !value[0]) detach_rules("_iserv_tmpl", n, stored);
    return 0;
}

// Setting _key_exchange to "0" also ends the link that release_key_exchange searches for.
void clear_ipsec_template(int n, int32_t* stored) {
    store_indexed("ipsec_tmpl", n, "_certificate", "0", stored);
    store_indexed("ipsec_tmpl", n, "_verify", "off", stored);
    store_indexed("ipsec_tmpl", n, "_psk", "", stored);
    store_indexed("ipsec_tmpl", n, "_key_exchange", "0", stored);
}

int ipsec_template(int n, const char* suffix, const char* value, int32_t* stored) {
    if (strcmp(suffix, "_begin") == 0) return 1;
    if (strcmp(suffix, "_end") == 0) {
        if (name_empty(g_params.ipsec_tmpl[n - 1].name)) clear_ipsec_template(n, stored);
        return 1;
    }
    if (strcmp(suffix, "_name") == 0 && !value[0]) detach_rules("_ipsec_tmpl", n, stored);
    return 0;
}

constexpr const char* KEYX_LISTS[] = {"_modes", "_encryption_algo_ph2", "_auth_algo_ph2"};

// What an emptied key-exchange template is reset to.
struct Reset {
    const char* suffix;
    const char* value;
};
constexpr Reset KEYX_RESET[] = {
    {"_modes", "main"},
    {"_dh_group", "0"},
    {"_encryption_algo_ph1", "0"},
    {"_hash_algo_ph1", "0"},
    {"_lifetime_ph1", ""},
    {"_encapsulation_mode", "0"},
    {"_pfs_group", "1"},
    {"_encryption_algo_ph2", "aes"},
    {"_auth_algo_ph2", "hmac_sha1"},
    {"_lifetime_ph2", ""},
    {"_with_ah", "off"},
};

// An IPsec template cannot work without its key exchange, so each one using n is emptied too, and
// then the rules using that one. These stores bypass ipsec_template, so its clearing and detaching
// are repeated here.
void release_key_exchange(int n, int32_t* stored) {
    for (int t = 1; t <= 4; ++t) {
        if (g_params.ipsec_tmpl[t - 1].key_exchange != n) continue;
        store_indexed("ipsec_tmpl", t, "_name", "", stored);
        clear_ipsec_template(t, stored);
        detach_rules("_ipsec_tmpl", t, stored);
    }
}

int key_exchange_template(int n, const char* suffix, const char* value, int32_t* stored) {
    TemplateLists& t = g_key_exchange[n - 1];
    if (strcmp(suffix, "_begin") == 0) {
        t.open = true;
        for (char* list : t.list)
            list[0] = '\0';
        return 1;
    }
    for (int i = 0; i < 3; ++i) {
        if (strcmp(suffix, KEYX_LISTS[i]) != 0) continue;
        // The field counts as done even when the template is closed; otherwise a single item would
        // be stored as the whole list.
        if (t.open) append_item(t.list[i], value);
        return 1;
    }
    if (strcmp(suffix, "_end") == 0) {
        if (!t.open) return 1;
        bool empty = name_empty(g_params.ipsec_key_exchange[n - 1].name);
        for (int i = 0; i < 3; ++i)
            store_indexed("ipsec_key_exchange", n, KEYX_LISTS[i], empty ? "" : t.list[i], stored);
        t.open = false;
        // Has to follow the loop above, which has just stored empty lists: the reset then puts
        // "main", "aes" and "hmac_sha1" in their place.
        if (empty)
            for (const Reset& r : KEYX_RESET)
                store_indexed("ipsec_key_exchange", n, r.suffix, r.value, stored);
        return 1;
    }
    if (strcmp(suffix, "_name") == 0 && !value[0]) release_key_exchange(n, stored);
    return 0;
}

} // namespace

int ipsec_field_apply(const char* name, const char* value, int32_t* stored) {
    const char* suffix = nullptr;
    // A result of 0 sends the name on to the next kind; a name such as "ipsec_rule1_enabled"
    // matches none and is left to the caller.
    if (int n = template_number(name, "iaddr_tmpl", 8, &suffix))
        return address_template(n, suffix, value, stored);
    if (int n = template_number(name, "iserv_tmpl", 4, &suffix))
        return service_template(n, suffix, value, stored);
    if (int n = template_number(name, "ipsec_tmpl", 4, &suffix))
        return ipsec_template(n, suffix, value, stored);
    if (int n = template_number(name, "ipsec_key_exchange", 4, &suffix))
        return key_exchange_template(n, suffix, value, stored);
    return 0;
}
