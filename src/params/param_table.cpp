// The parameter table: every parameter's name, type, bounds, flags, field and default.
#include "params/params.h"

#include <cstddef>

// Gives the field's byte offset in ParamRecord, so a row describes a place in any record and not
// one fixed variable. Array rows name element 0, as in lp[0].tcp_port; the same field of element 2
// lies 2 * sizeof(LpParams) bytes further on. Writing another index here would shift the whole
// row, and the overlay in params_list, which subtracts the start of lp, would read the wrong
// place.
#define F(member) offsetof(ParamRecord, member)
// A heading keeps its text in the name slot, which must not be null because a null name ends the
// table. Its offset, bounds and default are fillers: offset 0 is a real place in the record that
// does not belong to the heading. Code that walks the table therefore has to test for PT_HEADER
// and PT_FIRST_HEADER before it touches the field, as params_list does.
#define HDR(text, type, flags)                                                                     \
    { nullptr, text, type, flags, 0, 0, 0, nullptr }
// Values are filled in by position, so the order here has to follow the members of ParamEntry. The
// null prefix makes params_list take the one from param_array if the row belongs to an array.
// Bounds mean different things by type: for numbers they limit the value (5 to 8 for _databits),
// for texts the length (exactly 2 for language, default "en"). Defaults are written as text for
// numbers too, and PT_HEX ones in hex digits without 0x: "c301" is 49921, inside its decimal
// bounds 0 to 65535.
#define ROW(name, type, flags, member, lo, hi, def)                                                \
    { nullptr, name, type, flags, F(member), lo, hi, def }
// Same as ROW, but the row brings its own prefix, which params_list prefers to the array's. The
// prefixes given below equal those in param_array, so a change to one has to be made in both
// places. The number goes between prefix and name, which is why the names start with an
// underscore: ipsec_rule, 1 and _enabled make ipsec_rule1_enabled.
#define XROW(prefix, name, type, flags, member, lo, hi, def)                                       \
    { prefix, name, type, flags, F(member), lo, hi, def }

namespace {
// Short names keep the rows below on one line; they combine with |, and 0 stands for no flag. X
// and H steer params_list: X moves a row from the normal listing to the expert one, and H drops it
// from both, whatever X says. A row marked X | H, such as mvio_dma, thus appears in neither while
// H is set.
constexpr uint32_t A = PF_APPLY, X = PF_EXPERT, H = PF_HIDDEN, S = PF_SECRET, AD = PF_ADDRESS;
// Hidden rows that their own pages set by name (IPsec, NAT, the HTTP port, LRS).
constexpr uint32_t HN = PF_HIDDEN | PF_BY_NAME;
// Both matter to the listing on pp and nf rows alone, since element_listed tests them inside that
// branch; the rows that carry them here are all pp rows. P shows the element where g_port_kind is
// 2, R where it is 3. Setting both on one row would hide it on every port, as no port has two
// kinds. A pp row with neither, such as _rdzv_name, shows for each port the product has.
constexpr uint32_t P = PF_PARALLEL, R = PF_SERIAL;
// These make a row an array row: param_array turns the flag into prefix, count and element size. A
// row carries at most one of them, or one of the IPsec group flags below. The flag decides and not
// the look of the name: _mail_mask1 has NF and exists once per element as nf1_mail_mask1,
// nf2_mail_mask1 and so on, while nf_mail_addr1 has no array flag and is a single value whose
// final 1 is just part of its name.
constexpr uint32_t LP = PF_LP, PP = PF_PP, IP = PF_IP, NF = PF_NF, NAT = PF_NAT;
// The arrays behind these flags belong together. An ipsec_rule element has the number fields
// _iaddr_tmpl, _iserv_tmpl and _ipsec_tmpl, whose upper bounds 8, 4 and 4 equal the element counts
// param_array gives for the arrays of those names. Resizing one of the arrays means changing the
// bound in the rule rows as well as the count.
constexpr uint32_t RULE = PF_IPSEC_RULE, IADDR = PF_IADDR_TMPL, ISERV = PF_ISERV_TMPL;
// The same tie exists one level down: _key_exchange in an ipsec_tmpl row runs from 0 to 4, and
// param_array gives ipsec_key_exchange 4 elements.
constexpr uint32_t ITMPL = PF_IPSEC_TMPL, KEYX = PF_IPSEC_KEYX;
// 64-bit signed, so that one type holds both 0xFFFFFFFF, the top of the full 32-bit rows such as
// hp_ens, and negative bounds such as the -12 of sntp_tzone. A signed 32-bit constant could not
// hold the first, an unsigned one not the second.
constexpr int64_t U16MAX = 65535, U32MAX = 0xFFFFFFFFll;
// Switches ("on", "off") have text bounds 2-3; IPv4 texts 0-15.
} // namespace

// Row order is output order: params_list walks from the top, so a row belongs under its heading,
// and the loop stops at the closing row with the null name. The table is not const, because the
// product rules of the load change hidden flags; the flags here are starting values. A default may
// be null, as for _tcp_port, eap_auth_inner and eap_auth_opt, so test it before use. Names are
// more than labels: put_value finds the signature row by comparing with nf_smtp_sign, and renaming
// that row would lose the signature override and the escaping of line breaks.
ParamEntry g_param_table[] = {
    HDR("# General Parameters", PT_FIRST_HEADER, 0),
    ROW("info_txt", PT_TEXT, A, info_txt, 0, 64, ""),
    ROW("info_url", PT_TEXT, A, info_url, 0, 64, ""),
    ROW("group", PT_TEXT, A | X, group, 0, 255, ""),
    ROW("language", PT_TEXT, A, language, 2, 2, "en"),
    ROW("sp_mode", PT_LANGUAGE, A | H, sp_mode, 4, 10, "Auto"),
    ROW("hp_jetadmin", PT_SWITCH, 0, hp_jetadmin, 2, 3, "off"),
    ROW("hp_httpd", PT_SWITCH, A | H, hp_httpd, 2, 3, "off"),
    ROW("hp_ens", PT_HEX, A | X, hp_ens, 0, U32MAX, "3"),
    ROW("idelay", PT_U16, X, idelay, 0, U16MAX, "120"),
    ROW("epson_monitor", PT_SWITCH, A | H, epson_monitor, 2, 3, "off"),
    ROW("enpcCache", PT_SWITCH, A | X | H, enpcCache, 2, 3, "off"),
    ROW("tp_port", PT_U16, A, tp_port, 0, U16MAX, "4000"),
    ROW("tp_bandwidth", PT_SWITCH, A, tp_bandwidth, 2, 3, "off"),
    ROW("tp_bandwidthval", PT_I32, A, tp_bandwidthval, 1600, 1000000, "256000"),
    ROW("zebra_port", PT_U16, A | X, zebra_port, 4201, 4242, "4201"),
    ROW("mvio_dma", PT_SWITCH, X | H, mvio_dma, 2, 3, "on"),
    ROW("mvio_sreport", PT_SWITCH, X | H, mvio_sreport, 2, 3, "on"),
    ROW("lp_redirect", PT_SWITCH, A | X, lp_redirect, 2, 3, "on"),
    ROW("job_rcvtmout", PT_U16, A, job_rcvtmout, 0, U16MAX, "0"),

    HDR("# Token Ring Parameters", PT_HEADER, H),

    HDR("# Wireless Parameters", PT_HEADER, A | H),
    ROW("wifi_mode", PT_U16, A | HN, wifi_mode, 1, 4, "4"),
    ROW("wifi_name", PT_TEXT, A | HN, wifi_name, 0, 32, ""),
    ROW("wifi_encrypt", PT_U16, A | HN, wifi_encrypt, 0, 10, "0"),
    ROW("wifi_keyid", PT_U16, A | HN, wifi_keyid, 1, 4, "1"),
    ROW("wifi_wepkey1", PT_TEXT, A | HN | S, wifi_wepkey1, 0, 28, ""),
    ROW("wifi_wepkey2", PT_TEXT, A | HN | S, wifi_wepkey2, 0, 28, ""),
    ROW("wifi_wepkey3", PT_TEXT, A | HN | S, wifi_wepkey3, 0, 28, ""),
    ROW("wifi_wepkey4", PT_TEXT, A | HN | S, wifi_wepkey4, 0, 28, ""),
    ROW("wifi_psk", PT_TEXT, A | HN | S, wifi_psk, 0, 64, ""),
    ROW("wifi_roaming", PT_SWITCH, A | HN, wifi_roaming, 2, 3, "off"),
    ROW("wifi_roamthold", PT_U16, A | HN, wifi_roamthold, 25, 85, "65"),
    ROW("wifi_roamivalshort", PT_U16, A | HN, wifi_roamivalshort, 2, 120, "5"),
    ROW("wifi_roamivallong", PT_U16, A | HN, wifi_roamivallong, 2, 360, "30"),

    HDR("# Printer Port Parameters", PT_HEADER, 0),
    ROW("_1284_4", PT_SWITCH, PP | H, pp[0].p1284_4, 2, 3, "off"),
    ROW("_pjl", PT_SWITCH, PP | H, pp[0].pjl, 2, 3, "off"),
    ROW("_ecp", PT_SWITCH, PP | H | P, pp[0].ecp, 2, 3, "off"),
    ROW("_rev_imm", PT_SWITCH, PP | X | H, pp[0].rev_imm, 2, 3, "off"),
    ROW("_compat_poll", PT_U16, PP | X | H | P, pp[0].compat_poll, 0, 1000, "10"),
    ROW("_wq_limit", PT_U16, PP | X | H | P, pp[0].wq_limit, 0, 64, "0"),
    ROW("_rq_limit", PT_U16, PP | X | H | P, pp[0].rq_limit, 0, 64, "0"),
    ROW("_strobe", PT_U16, PP | X | H | P, pp[0].strobe, 20, 10000, "1640"),
    ROW("_sethold", PT_U16, PP | X | H | P, pp[0].sethold, 20, 10000, "2400"),
    ROW("_panel", PT_SWITCH, PP | H, pp[0].panel, 2, 3, "off"),
    ROW("_rdzv_name", PT_TEXT, PP | A, pp[0].rdzv_name, 0, 63, ""),
    ROW("_baudrate", PT_I32, PP | A | H | R, pp[0].baudrate, 150, 115200, "9600"),
    ROW("_parity", PT_TEXT, PP | A | H | R, pp[0].parity, 1, 32, "none"),
    ROW("_databits", PT_U16, PP | A | H | R, pp[0].databits, 5, 8, "8"),
    ROW("_stopbits", PT_U16, PP | A | H | R, pp[0].stopbits, 1, 2, "1"),
    ROW("_flowcontrol", PT_TEXT, PP | A | H | R, pp[0].flowcontrol, 0, 32, "xon"),
    ROW("_fifolevel", PT_U16, PP | A | X | H | R, pp[0].fifolevel, 0, 14, "0"),
    ROW("_critical_error", PT_HEX, PP | X | H | P, pp[0].critical_error, 0, 65535, "c301"),
    ROW("_port_mode", PT_U16, PP | H, pp[0].port_mode, 0, 3, "0"),

    HDR("# TCP/IP Parameters", PT_HEADER, 0),
    ROW("ip_addr", PT_IPV4, 0, ip_addr, 0, 15, ""),
    ROW("ip_mask", PT_IPV4, 0, ip_mask, 0, 15, ""),
    ROW("ip_gate", PT_IPV4, A, ip_gate, 0, 15, ""),
    ROW("ip_dhcp", PT_SWITCH, A, ip_dhcp, 2, 3, "on"),
    ROW("ip_bootp", PT_SWITCH, A, ip_bootp, 2, 3, "on"),
    ROW("ip_set_by", PT_U16, A, ip_set_by, 0, 16, "0"),
    ROW("ip_auto_gate", PT_SWITCH, A, ip_auto_gate, 2, 3, "off"),
    ROW("ip_zconf", PT_SWITCH, A, ip_zconf, 2, 3, "on"),
    ROW("ip_bootp_addr", PT_IPV4, A | X, ip_bootp_addr, 0, 15, ""),
    ROW("tcp_mss", PT_U16, A | X, tcp_mss, 0, 1460, "1460"),
    ROW("ipv6", PT_SWITCH, A | H, ipv6, 2, 3, "off"),
    ROW("ipv6_addr", PT_TEXT, A | H, ipv6_addr, 2, 40, "::"),
    ROW("ipv6_plen", PT_U16, A | H, ipv6_plen, 0, 64, "64"),
    ROW("ipv6_gate", PT_TEXT, A | H, ipv6_gate, 2, 40, "::"),
    ROW("ipv6_auto", PT_SWITCH, A | H, ipv6_auto, 2, 3, "on"),
    ROW("sys_name", PT_TEXT, A, sys_name, 0, 64, ""),
    ROW("sys_descr", PT_TEXT, A, sys_descr, 0, 128, ""),
    ROW("sys_contact", PT_TEXT, A, sys_contact, 0, 64, ""),
    ROW("sys_location", PT_TEXT, A, sys_location, 0, 64, ""),

    HDR("# IPsec Parameters", PT_HEADER, H),
    ROW("ipsec", PT_SWITCH, A | HN, ipsec, 2, 3, "off"),
    ROW("ipsec_testmode", PT_SWITCH, A | HN, ipsec_testmode, 2, 3, "on"),
    ROW("ipsec_config", PT_U16, A | HN, ipsec_config, 0, 1, "1"),
    ROW("ipsec_dhcp", PT_SWITCH, A | HN, ipsec_dhcp, 2, 3, "off"),
    ROW("ipsec_netbios", PT_SWITCH, A | HN, ipsec_netbios, 2, 3, "off"),
    ROW("ipsec_bonjour", PT_SWITCH, A | HN, ipsec_bonjour, 2, 3, "off"),
    ROW("ipsec_slp", PT_SWITCH, A | HN, ipsec_slp, 2, 3, "off"),
    ROW("ipsec_ftp", PT_SWITCH, A | HN, ipsec_ftp, 2, 3, "off"),
    ROW("ipsec_def_action", PT_U16, A | HN, ipsec_def_action, 0, 1, "0"),
    XROW("ipsec_rule", "_enabled", PT_SWITCH, RULE | A | HN, ipsec_rule[0].enabled, 2, 3, "off"),
    XROW("ipsec_rule", "_iaddr_tmpl", PT_U16, RULE | A | HN, ipsec_rule[0].iaddr_tmpl, 0, 8, "0"),
    XROW("ipsec_rule", "_iserv_tmpl", PT_U16, RULE | A | HN, ipsec_rule[0].iserv_tmpl, 0, 4, "0"),
    XROW("ipsec_rule", "_ipsec_tmpl", PT_U16, RULE | A | HN, ipsec_rule[0].ipsec_tmpl, 0, 4, "0"),
    XROW("ipsec_rule", "_action", PT_U16, RULE | A | HN, ipsec_rule[0].action, 0, 2, "2"),
    XROW("iaddr_tmpl", "_name", PT_TEXT, IADDR | A | HN, iaddr_tmpl[0].name, 0, 64, ""),
    XROW("iaddr_tmpl", "_ip_remote", PT_TEXT, IADDR | A | HN | AD, iaddr_tmpl[0].ip_remote, 0, 18,
         ""),
    XROW("iaddr_tmpl", "_ip6_local", PT_TEXT, IADDR | A | HN, iaddr_tmpl[0].ip6_local, 0, 44, ""),
    XROW("iaddr_tmpl", "_ip6_remote", PT_TEXT, IADDR | A | HN, iaddr_tmpl[0].ip6_remote, 0, 44, ""),
    XROW("iserv_tmpl", "_name", PT_TEXT, ISERV | A | HN, iserv_tmpl[0].name, 0, 16, ""),
    XROW("iserv_tmpl", "_services", PT_TEXT, ISERV | A | HN, iserv_tmpl[0].services, 0, 128, ""),
    XROW("ipsec_tmpl", "_name", PT_TEXT, ITMPL | A | HN, ipsec_tmpl[0].name, 0, 16, ""),
    XROW("ipsec_tmpl", "_certificate", PT_U16, ITMPL | A | HN, ipsec_tmpl[0].certificate, 0, 1,
         "1"),
    XROW("ipsec_tmpl", "_verify", PT_SWITCH, ITMPL | A | HN, ipsec_tmpl[0].verify, 2, 3, "off"),
    XROW("ipsec_tmpl", "_psk", PT_TEXT, ITMPL | A | HN | S, ipsec_tmpl[0].psk, 0, 16, ""),
    XROW("ipsec_tmpl", "_key_exchange", PT_U16, ITMPL | A | HN, ipsec_tmpl[0].key_exchange, 0, 4,
         "0"),
    XROW("ipsec_key_exchange", "_name", PT_TEXT, KEYX | A | HN, ipsec_key_exchange[0].name, 0, 16,
         ""),
    XROW("ipsec_key_exchange", "_modes", PT_TEXT, KEYX | A | HN, ipsec_key_exchange[0].modes, 0,
         128, "main"),
    XROW("ipsec_key_exchange", "_dh_group", PT_U16, KEYX | A | HN, ipsec_key_exchange[0].dh_group,
         1, 8, "2"),
    XROW("ipsec_key_exchange", "_encryption_algo_ph1", PT_U16, KEYX | A | HN,
         ipsec_key_exchange[0].encryption_algo_ph1, 0, 2, "1"),
    XROW("ipsec_key_exchange", "_hash_algo_ph1", PT_U16, KEYX | A | HN,
         ipsec_key_exchange[0].hash_algo_ph1, 0, 1, "1"),
    XROW("ipsec_key_exchange", "_lifetime_ph1", PT_TEXT, KEYX | A | HN,
         ipsec_key_exchange[0].lifetime_ph1, 0, 10, ""),
    XROW("ipsec_key_exchange", "_encapsulation_mode", PT_U16, KEYX | A | HN,
         ipsec_key_exchange[0].encapsulation_mode, 0, 1, "0"),
    XROW("ipsec_key_exchange", "_pfs_group", PT_U16, KEYX | A | HN, ipsec_key_exchange[0].pfs_group,
         0, 8, "1"),
    XROW("ipsec_key_exchange", "_encryption_algo_ph2", PT_TEXT, KEYX | A | HN,
         ipsec_key_exchange[0].encryption_algo_ph2, 0, 128, "aes"),
    XROW("ipsec_key_exchange", "_auth_algo_ph2", PT_TEXT, KEYX | A | HN,
         ipsec_key_exchange[0].auth_algo_ph2, 0, 128, "hmac_sha1"),
    XROW("ipsec_key_exchange", "_with_ah", PT_SWITCH, KEYX | A | HN, ipsec_key_exchange[0].with_ah,
         2, 3, "off"),
    XROW("ipsec_key_exchange", "_lifetime_ph2", PT_TEXT, KEYX | A | HN,
         ipsec_key_exchange[0].lifetime_ph2, 0, 10, ""),
    ROW("nat_local", PT_IPV4, X | HN, nat_local, 0, 15, "192.168.156.156"),
    ROW("nat_remote", PT_IPV4, X | HN, nat_remote, 0, 15, "192.168.156.157"),
    ROW("http_port", PT_U16, A | X | HN, http_port, 0, U16MAX, "80"),
    ROW("_src", PT_U16, NAT | X | HN, nat[0].src, 0, U16MAX, "0"),
    ROW("_dst", PT_U16, NAT | X | HN, nat[0].dst, 0, U16MAX, "0"),
    ROW("_tcp", PT_SWITCH, NAT | X | HN, nat[0].tcp, 2, 3, "off"),
    ROW("_udp", PT_SWITCH, NAT | X | HN, nat[0].udp, 2, 3, "off"),

    HDR("# Bonjour Parameter", PT_HEADER, 0),
    ROW("bonjour", PT_SWITCH, 0, bonjour, 2, 3, "on"),

    HDR("# DNS Parameters", PT_HEADER, 0),
    ROW("dns", PT_SWITCH, 0, dns, 2, 3, "on"),
    ROW("dns_domain", PT_TEXT, A, dns_domain, 0, 255, ""),
    ROW("dns_primary", PT_IPV4, A, dns_primary, 0, 15, ""),
    ROW("dns_secondary", PT_IPV4, A, dns_secondary, 0, 15, ""),

    HDR("# SNTP Parameters", PT_HEADER, 0),
    ROW("sntp", PT_SWITCH, 0, sntp, 2, 3, "on"),
    ROW("sntp_server", PT_TEXT, A | AD, sntp_server, 0, 255, ""),
    ROW("time_zone", PT_TEXT, A, time_zone, 0, 64, ""),
    ROW("sntp_tzone", PT_I32, A | X, sntp_tzone, -12, 12, "0"),
    ROW("sntp_update", PT_HEX, A | X, sntp_update, 64, 1024, "400"),

    HDR("# Notification Parameters", PT_HEADER, 0),
    ROW("_mail_mask1", PT_U16, NF | A, nf[0].mail_mask1, 0, U16MAX, "0"),
    ROW("_mail_mask2", PT_U16, NF | A, nf[0].mail_mask2, 0, U16MAX, "0"),
    ROW("_mail_list1", PT_TEXT, NF | A, nf[0].mail_list1, 0, 64, ""),
    ROW("_mail_list2", PT_TEXT, NF | A, nf[0].mail_list2, 0, 64, ""),
    ROW("nf_mail_addr1", PT_TEXT, A, nf_mail_addr1, 0, 128, ""),
    ROW("nf_mail_addr2", PT_TEXT, A, nf_mail_addr2, 0, 128, ""),
    ROW("nf_mail_pr1", PT_SWITCH, A, nf_mail_pr1, 2, 3, "off"),
    ROW("nf_mail_pr2", PT_SWITCH, A, nf_mail_pr2, 2, 3, "off"),
    ROW("nf_mAccHist1", PT_SWITCH, A, nf_mAccHist1, 2, 3, "off"),
    ROW("nf_mAccHist2", PT_SWITCH, A, nf_mAccHist2, 2, 3, "off"),
    ROW("nf_mAccHistTime1", PT_U16, A, nf_mAccHistTime1, 0, 744, "0"),
    ROW("nf_mAccHistTime2", PT_U16, A, nf_mAccHistTime2, 0, 744, "0"),
    ROW("nf_mAccHistCnt1", PT_U16, A, nf_mAccHistCnt1, 1, 60, "60"),
    ROW("nf_mAccHistCnt2", PT_U16, A, nf_mAccHistCnt2, 1, 60, "60"),
    ROW("_mAccPCnt1", PT_SWITCH, NF | A, nf[0].mAccPCnt1, 2, 3, "off"),
    ROW("_mAccPCnt2", PT_SWITCH, NF | A, nf[0].mAccPCnt2, 2, 3, "off"),
    ROW("_mAccPCntTime1", PT_U16, NF | A, nf[0].mAccPCntTime1, 0, 744, "0"),
    ROW("_mAccPCntTime2", PT_U16, NF | A, nf[0].mAccPCntTime2, 0, 744, "0"),
    ROW("_mAccPCntCnt1", PT_U16, NF | A, nf[0].mAccPCntCnt1, 0, U16MAX, "0"),
    ROW("_mAccPCntCnt2", PT_U16, NF | A, nf[0].mAccPCntCnt2, 0, U16MAX, "0"),
    ROW("_mAccPCntIdx1", PT_U16, NF | A, nf[0].mAccPCntIdx1, 0, U16MAX, "0"),
    ROW("_mAccPCntIdx2", PT_U16, NF | A, nf[0].mAccPCntIdx2, 0, U16MAX, "0"),
    ROW("_trap_mask1", PT_U16, NF | A, nf[0].trap_mask1, 0, U16MAX, "0"),
    ROW("_trap_mask2", PT_U16, NF | A, nf[0].trap_mask2, 0, U16MAX, "0"),
    ROW("_trap_list1", PT_TEXT, NF | A, nf[0].trap_list1, 0, 64, ""),
    ROW("_trap_list2", PT_TEXT, NF | A, nf[0].trap_list2, 0, 64, ""),
    ROW("nf_trap_ip1", PT_TEXT, A | AD, nf_trap_ip1, 0, 255, ""),
    ROW("nf_trap_ip2", PT_TEXT, A | AD, nf_trap_ip2, 0, 255, ""),
    ROW("nf_trap_com1", PT_TEXT, A, nf_trap_com1, 0, 16, ""),
    ROW("nf_trap_com2", PT_TEXT, A, nf_trap_com2, 0, 16, ""),
    ROW("nf_trap_aut1", PT_SWITCH, A, nf_trap_aut1, 2, 3, "off"),
    ROW("nf_trap_aut2", PT_SWITCH, A, nf_trap_aut2, 2, 3, "off"),
    ROW("nf_trap_pr1", PT_SWITCH, A, nf_trap_pr1, 2, 3, "off"),
    ROW("nf_trap_pr2", PT_SWITCH, A, nf_trap_pr2, 2, 3, "off"),

    HDR("# SMTP Parameters", PT_HEADER, 0),
    ROW("nf_smtp_srv", PT_TEXT, A | AD, nf_smtp_srv, 0, 128, ""),
    ROW("nf_smtp_port", PT_U16, A, nf_smtp_port, 0, U16MAX, "25"),
    ROW("nf_smtp_user", PT_TEXT, A, nf_smtp_user, 0, 128, ""),
    ROW("nf_smtp_pwd", PT_TEXT, A | S, nf_smtp_pwd, 0, 128, ""),
    ROW("nf_smtp_sndr", PT_TEXT, A, nf_smtp_sndr, 0, 128, ""),
    ROW("nf_smtp_ssl", PT_SWITCH, A, nf_smtp_ssl, 2, 3, "off"),
    ROW("nf_smtp_asp3", PT_SWITCH, A, nf_smtp_asp3, 2, 3, "off"),
    ROW("nf_smtp_sign", PT_TEXT, A, nf_smtp_sign, 0, 128, ""),

    HDR("# POP3 Parameters", PT_HEADER, 0),
    ROW("nf_pop3", PT_SWITCH, A, nf_pop3, 2, 3, "off"),
    ROW("nf_pop3_poll", PT_U16, A, nf_pop3_poll, 1, 10080, "1"),
    ROW("nf_pop3_srv", PT_TEXT, A | AD, nf_pop3_srv, 0, 128, ""),
    ROW("nf_pop3_port", PT_U16, A, nf_pop3_port, 0, U16MAX, "110"),
    ROW("nf_pop3_user", PT_TEXT, A, nf_pop3_user, 0, 128, ""),
    ROW("nf_pop3_passwd", PT_TEXT, A | S, nf_pop3_passwd, 0, 128, ""),
    ROW("nf_pop3_secure", PT_U16, A, nf_pop3_secure, 0, 2, "0"),
    ROW("nf_pop3_mdel", PT_SWITCH, A, nf_pop3_mdel, 2, 3, "on"),
    ROW("nf_pop3_limit", PT_U16, A, nf_pop3_limit, 0, U16MAX, "0"),

    HDR("# Protection Parameters", PT_HEADER, 0),
    ROW("passwd", PT_TEXT, A | S, passwd, 0, 16, ""),
    ROW("access_control", PT_SWITCH, A, access_control, 2, 3, "off"),
    ROW("_sender", PT_TEXT, IP, ip[0].sender, 0, 255, ""),
    ROW("http", PT_SWITCH, A, http, 2, 3, "on"),
    ROW("loo_print_file", PT_TEXT, A, loo_print_file, 0, 128, ""),

    HDR("# EAP Authentication Parameters", PT_HEADER, 0),
    ROW("eap_auth_type", PT_U16, 0, eap_auth_type, 1, 7, "1"),
    ROW("eap_auth_name", PT_TEXT, A, eap_auth_name, 0, 64, ""),
    ROW("eap_auth_pwd", PT_TEXT, A | S, eap_auth_pwd, 0, 64, ""),
    ROW("eap_auth_anonymous_name", PT_TEXT, A, eap_auth_anonymous_name, 0, 64, ""),
    ROW("eap_auth_inner", PT_U16, 0, eap_auth_inner, 1, 10, nullptr),
    ROW("eap_auth_opt", PT_U16, 0, eap_auth_opt, 1, 10, nullptr),
    ROW("eap_auth_wpa_addon", PT_TEXT, X, eap_auth_wpa_addon, 0, 255, ""),

    HDR("# Dynamic Update Parameters", PT_HEADER, 0),
    ROW("dyn_update", PT_SWITCH, 0, dyn_update, 2, 3, "off"),
    ROW("dyn_update_url", PT_TEXT, 0, dyn_update_url, 0, 255, ""),
    ROW("dyn_proxy", PT_SWITCH, 0, dyn_proxy, 2, 3, "off"),
    ROW("dyn_proxy_url", PT_TEXT, 0, dyn_proxy_url, 0, 255, ""),
    ROW("monitor_job", PT_SWITCH, X, monitor_job, 0, 3, "off"),
    ROW("monitor_host", PT_TEXT, X | AD, monitor_host, 0, 255, ""),
    ROW("monitor_port", PT_U16, X, monitor_port, 0, U16MAX, "11000"),
    ROW("fake_printer", PT_SWITCH, X, fake_printer, 0, 3, "off"),

    HDR("# Logical Printer Parameters", PT_HEADER, 0),
    ROW("_prt_port", PT_PORT, LP | A | H, lp[0].prt_port, 1, 1, "1"),
    ROW("_tcp_port", PT_U16, LP | A, lp[0].tcp_port, 0, U16MAX, nullptr),
    ROW("_mode", PT_LANGUAGE, LP | A | H, lp[0].mode, 5, 10, "ASCII"),
    ROW("_job_start", PT_TEXT, LP | A, lp[0].job_start, 0, 256, ""),
    ROW("_job_end", PT_TEXT, LP | A, lp[0].job_end, 0, 256, ""),
    ROW("_search", PT_TEXT, LP | A, lp[0].search, 0, 256, ""),
    ROW("_replace", PT_TEXT, LP | A, lp[0].replace, 0, 256, ""),
    ROW("_crlf", PT_SWITCH, LP | A, lp[0].crlf, 2, 3, "off"),
    ROW("_banner", PT_SWITCH, LP | A, lp[0].banner, 2, 3, "off"),
    ROW("_ascii_ps", PT_SWITCH, LP | A, lp[0].ascii_ps, 2, 3, "off"),
    ROW("_hexdump", PT_SWITCH, LP | A, lp[0].hexdump, 2, 3, "off"),
    ROW("_binary_ps", PT_SWITCH, LP | A, lp[0].binary_ps, 2, 3, "off"),
    ROW("_prt_name", PT_TEXT, LP | A, lp[0].prt_name, 0, 32, ""),
    ROW("_prt_class", PT_TEXT, LP | A, lp[0].prt_class, 0, 7, ""),
    ROW("_prt_driver", PT_TEXT, LP | A, lp[0].prt_driver, 0, 64, ""),
    ROW("debug_flags", PT_HEX, A | X, debug_flags, 0, U32MAX, "48200003"),
    ROW("dch2p_qlimit", PT_HEX, A | X | H, dch2p_qlimit, 0, 4194304, "0"),
    ROW("cch2p_qlimit", PT_HEX, A | X | H, cch2p_qlimit, 0, 1048576, "0"),
    ROW("ccp2h_qlimit", PT_HEX, A | X | H, ccp2h_qlimit, 0, 1048576, "0"),
    ROW("mse_timeout", PT_U16, A | X | H, mse_timeout, 0, U16MAX, "90"),
    ROW("mcr_setup", PT_U16, A | X, mcr_setup, 0, U16MAX, "1"),

    HDR("# LRS Parameters", PT_HEADER, H),
    ROW("lrs_key", PT_TEXT, A | HN | S, lrs_key, 0, 256, " "),
    ROW("lrs_type", PT_U16, A | HN, lrs_type, 16, 32, "16"),
    ROW("lrs_port", PT_U16, A | HN, lrs_port, 0, U16MAX, "9111"),
    ROW("lrs_install_key", PT_SWITCH, A | HN, lrs_install_key, 2, 3, "on"),
    ROW("lrs_change_key", PT_SWITCH, A | HN, lrs_change_key, 2, 3, "on"),
    ROW("lrs_printer_port", PT_U16, A | HN, lrs_printer_port, 0, 7, "0"),

    {nullptr, nullptr, 0, 0, 0, 0, 0, nullptr},
};

// Returns null for headings and single values, which is how params_list tells them from array
// rows. The results are static constants: callers may keep the pointer and must not free it. The
// row itself must not be null.
const ParamArray* param_array(const ParamEntry* row) {
    // The count has to agree with the array's length in ParamRecord, since loops such as the one
    // in params_list trust it, and the size is the step from one element to the next. Here
    // elements 0 to 7 print as lp1 to lp8.
    static const ParamArray kLp = {"lp", 8, sizeof(LpParams)};
    // The 8 is the room in the record, not the number of ports present; the listing cuts it down
    // to printer_ports.
    static const ParamArray kPp = {"pp", 8, sizeof(PpParams)};
    // Serves one row, _sender, listed as ip1_sender to ip8_sender with no cut by port count. Names
    // such as ip_addr have no number and are single values.
    static const ParamArray kIp = {"ip", 8, sizeof(IpSender)};
    // Cut to printer_ports like pp, so an nf element goes with the port of the same index.
    static const ParamArray kNf = {"nf", 8, sizeof(NfParams)};
    // Numbers are printed without padding, from nat1_src to nat24_src. The rows nat_local and
    // nat_remote carry no PF_NAT and stay single.
    static const ParamArray kNat = {"nat", 24, sizeof(NatEntry)};
    static const ParamArray kRule = {"ipsec_rule", 4, sizeof(IpsecRule)};
    // Twice as long as the other IPsec arrays, matching the upper bound 8 of _iaddr_tmpl in the
    // rules.
    static const ParamArray kIaddr = {"iaddr_tmpl", 8, sizeof(IaddrTmpl)};
    static const ParamArray kIserv = {"iserv_tmpl", 4, sizeof(IservTmpl)};
    static const ParamArray kItmpl = {"ipsec_tmpl", 4, sizeof(IpsecTmpl)};
    // Gives the longest names: ipsec_key_exchange, one digit and _encryption_algo_ph1 come to 39
    // characters, so a buffer for a full name needs 40 bytes.
    static const ParamArray kKeyx = {"ipsec_key_exchange", 4, sizeof(IpsecKeyExchange)};
    uint32_t f = row->flags;
    // The first match wins. With one group flag per row the order of the tests makes no
    // difference; a row with two would silently take the earlier array, and its offset would then
    // be stepped by the wrong size.
    if (f & PF_LP) return &kLp;
    if (f & PF_PP) return &kPp;
    if (f & PF_IP) return &kIp;
    if (f & PF_NF) return &kNf;
    if (f & PF_NAT) return &kNat;
    if (f & PF_IPSEC_RULE) return &kRule;
    if (f & PF_IADDR_TMPL) return &kIaddr;
    if (f & PF_ISERV_TMPL) return &kIserv;
    if (f & PF_IPSEC_TMPL) return &kItmpl;
    if (f & PF_IPSEC_KEYX) return &kKeyx;
    // A new array needs its own flag, a constant above and a test here; without the test its rows
    // end up at this line and are treated as single values, showing element 0 alone.
    return nullptr;
}
