// Start values of the record and the product and edition rules of the load.
#include "params/param_internal.h"
#include "product/board_traits.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Gives g_params its start values and then adapts them to the product. params_defaults walks
// g_param_table, writes each row's default into the field that param_field locates, and lays the
// element and runtime values over them. params_apply_product_rules then reads g_product and
// g_edition to unhide parameters and change values. params_load calls the two in this order and
// applies the stored records afterwards, so a stored value replaces a default or a product's
// value.
EventList g_param_applied;
EventList g_param_ip_addr_changed;

namespace {

const char* const kDefaultTimeServer = "pool.ntp.org";

// Flags of rows past this number are neither saved nor restored.
constexpr int kRowCapacity = 512;
uint32_t g_pristine_flags[kRowCapacity];
bool g_pristine_saved = false;

// The first call copies the table's flags, and later calls write that copy back, which undoes flag
// changes made in between. The first call must therefore come before anything alters the flags, or
// the altered ones would be kept as the start state.
void save_or_restore_flags() {
    int i = 0;
    for (ParamEntry* row = g_param_table; row->name && i < kRowCapacity; ++row, ++i) {
        if (!g_pristine_saved)
            g_pristine_flags[i] = row->flags;
        else
            row->flags = g_pristine_flags[i];
    }
    g_pristine_saved = true;
}

// Sets what differs between the elements of an array, which the table cannot express: its one
// default goes to every element of a row. It has to run after the table walk, which would
// overwrite these values.
void element_defaults() {
    static const char* const kIaddrNames[] = {"All IP addresses", "All IPv4 addresses",
                                              "All IPv6 addresses"};
    for (int i = 0; i < 3; ++i)
        param_text_set(&g_params.iaddr_tmpl[i].name, kIaddrNames[i]);
    param_text_set(&g_params.iaddr_tmpl[0].ip_remote, "0.0.0.0/0");
    param_text_set(&g_params.iaddr_tmpl[1].ip_remote, "0.0.0.0/0");
    // Element 0 stands for both address families and so has the IPv4 and the IPv6 ranges; element
    // 1 has only IPv4, element 2 only IPv6.
    for (int i : {0, 2}) {
        param_text_set(&g_params.iaddr_tmpl[i].ip6_local, "::/0");
        param_text_set(&g_params.iaddr_tmpl[i].ip6_remote, "::/0");
    }
    param_text_set(&g_params.iserv_tmpl[0].name, "All services");
    param_text_set(&g_params.iserv_tmpl[0].services, "ALL");
    IpsecKeyExchange& ike = g_params.ipsec_key_exchange[0];
    param_text_set(&ike.name, "IKE Default");
    ike.pfs_group = 0;
    param_text_set(&ike.encryption_algo_ph2, "3des,des,aes");
    param_text_set(&ike.auth_algo_ph2, "hmac_md5,hmac_sha1");

    static const struct {
        uint16_t port;
        uint8_t udp;
    } kNat[13] = {{80, 0},    {23, 0},    {1063, 0},  {37100, 0}, {37101, 0},
                  {37450, 0}, {37169, 0}, {46490, 0}, {37096, 0}, {37010, 0},
                  {37011, 0}, {49124, 1}, {49125, 1}};
    // Each entry carries the same port number twice; the udp mark is set for the last two alone.
    for (int i = 0; i < 13; ++i) {
        g_params.nat[i] = {kNat[i].port, kNat[i].port, 1, kNat[i].udp};
    }
    param_text_set(&g_params.ip[0].sender, "*");
    // Elements 0 to 7 get ports 9100 to 9107. Elements 1 to 4 below each get one conversion, which
    // params_apply_product_rules clears again on devices with several printer ports.
    for (int i = 0; i < 8; ++i)
        g_params.lp[i].tcp_port = static_cast<uint16_t>(9100 + i);
    g_params.lp[1].crlf = 1;
    g_params.lp[2].ascii_ps = 1;
    g_params.lp[3].banner = 1;
    g_params.lp[4].hexdump = 1;
}

void runtime_defaults() {
    g_params.product_name = g_product.product_name;
    g_params.default_name = g_product.default_name;
    param_text_set(&g_params.sys_name, g_product.default_name);
    param_text_set(&g_params.nf_pop3_user, g_product.default_name);
    param_text_set(&g_params.sntp_server, kDefaultTimeServer);
    param_text_set(&g_params.monitor_host, "");
}

} // namespace

// Adds the row's byte offset to the start of g_params, plus the element times the stride: offset
// 100, stride 24 and element 2 give 148. A row without an array has stride 0, so the element makes
// no difference. The element is not checked here; callers keep it below the array's count.
void* param_field(const ParamEntry* row, int element) {
    const ParamArray* a = param_array(row);
    return reinterpret_cast<uint8_t*>(&g_params) + row->field +
           static_cast<size_t>(element) * (a ? a->stride : 0);
}

void params_defaults() {
    save_or_restore_flags();
    edition_flags_init();
    // The product rules write only as many entries as there are device letters, so kinds from an
    // earlier load would otherwise remain.
    memset(g_port_kind, 0, sizeof g_port_kind);
    for (ParamEntry* row = g_param_table; row->name; ++row) {
        if (row->type == PT_HEADER || row->type == PT_FIRST_HEADER) continue;
        const ParamArray* a = param_array(row);
        int count = a ? a->count : 1;
        for (int e = 0; e < count; ++e) {
            void* field = param_field(row, e);
            // A text field holds a pointer, so it goes through param_text_set and is not zeroed
            // like the values below; without a default it becomes an empty text.
            if (row->type == PT_TEXT) {
                param_text_set(static_cast<char**>(field), row->def ? row->def : "");
                continue;
            }
            // Zeroed first, so that a row without a default starts at 0 and not at the value of an
            // earlier load.
            memset(field, 0, param_value_size(row));
            if (row->def) param_parse_value(row, field, row->def);
        }
    }
    element_defaults();
    runtime_defaults();
}

namespace {

void show_all(std::initializer_list<const char*> names) {
    for (const char* n : names)
        params_unhide(n);
}

uint8_t kind_of_letter(char c) {
    switch (c) {
    case 'U':
        return 1;
    case 'C':
        return 2;
    case 'S':
        return 3;
    case 'B':
        return 8;
    case 'R':
        return 9;
    default:
        return 0;
    }
}

} // namespace

void params_apply_product_rules() {
    const char* letters = g_product.device_types;
    // The position of a letter is the port's index: "CUE" gives the kinds 2, 1 and 0. Only the
    // first 8 letters get a kind, while the loop after this one looks at every letter.
    for (int i = 0; i < 8 && letters[i]; ++i) {
        g_port_kind[i] = kind_of_letter(letters[i]);
    }
    for (const char* p = letters; *p; ++p) {
        switch (*p) {
        case 'E':
            params_unhide("hp_httpd");
            break;
        case 'B':
            show_all({"epson_monitor", "enpcCache"});
            g_params.epson_monitor = 1;
            break;
        case 'C': // a parallel port: its printer may speak PJL or IEEE 1284.4
            show_all({"_1284_4", "_pjl", "_compat_poll", "_port_mode"});
            break;
        case 'S':
            show_all({"_baudrate", "_parity", "_databits", "_stopbits", "_flowcontrol",
                      "_fifolevel", "_port_mode", "sp_mode", "epson_monitor", "enpcCache"});
            break;
        case 'R':
            show_all({"_port_mode", "_panel", "_pjl", "_1284_4", "dch2p_qlimit", "cch2p_qlimit",
                      "ccp2h_qlimit"});
            break;
        default:
            break;
        }
    }
    // These marks must be set before the edition branches at the end of this function, which read
    // them.
    uint32_t project = g_product.hw_project;
    if (project == 297 || project == 298 || project == 302) g_edition.byte[EDITION_HALVERN] = 1;
    if (project == 314) g_edition.byte[EDITION_QEL] = 1;

    if (g_product.usb_ports_phy > 0) {
        show_all({"_1284_4", "_pjl", "_mode", "sp_mode", "_port_mode"});
        g_params.pp[0].p1284_4 = 1;
        g_params.epson_monitor = 1;
        if (board_traits().usb_port_ecp) {
            params_unhide("_ecp");
            g_params.pp[0].ecp = 1;
        }
    }
    uint32_t ports = g_product.printer_ports;
    // With 3 ports, elements 1 and 2 print to ports 1 and 2, and elements 3 to 7 go to port 0;
    // element 0 is left as it is. Both loops also stop at 8, the number of elements.
    if (ports > 1) {
        for (uint32_t k = 1; k < ports && k < 8; ++k)
            g_params.lp[k].prt_port = uint8_t(k);
        for (uint32_t k = ports; k < 8; ++k)
            g_params.lp[k].prt_port = 0;
        // Elements 1 to 7 may now stand for printers of their own, so the conversions set by
        // element_defaults must not change their data.
        for (int k = 1; k < 8; ++k) {
            LpParams& lp = g_params.lp[k];
            lp.crlf = lp.hexdump = lp.banner = lp.ascii_ps = 0;
        }
        params_unhide("_prt_port");
    }
    show_all({"ipv6", "ipv6_addr", "ipv6_plen", "ipv6_gate", "ipv6_auto"});
    g_params.ipv6 = 1;
    params_wifi_visibility();

    // Comes last because it overrides settings made above, such as ecp. If both marks are set,
    // only the first branch applies.
    if (g_edition.byte[EDITION_HALVERN]) {
        PpParams& pp = g_params.pp[0];
        pp.ecp = pp.p1284_4 = pp.panel = 1;
        pp.port_mode = 0;
        params_hide("sp_mode");
        params_unhide("_panel");
    } else if (g_edition.byte[EDITION_QEL]) {
        PpParams& pp = g_params.pp[0];
        pp.ecp = pp.rev_imm = 1;
        // Clears bit 0 and keeps the others.
        pp.critical_error &= ~1u;
        // Skips the 4 characters of the prefix, so "Qel-20" is shown as "20"; g_product itself
        // keeps the full name.
        if (strncmp(g_product.product_name, "Qel-", 4) == 0)
            g_params.product_name = g_product.product_name + 4;
    }
}
