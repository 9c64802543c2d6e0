// What the IPsec pages share: the HTTPS check, the page opening with the configure form, the
// table opening and the template number rows.
#pragma once
#include "ui/ui.h"
#include "web/page_out.h"

constexpr int PAGE_IPSEC_STATUS = 38;
constexpr int PAGE_IPSEC_CONFIG = 39;
constexpr int PAGE_IPSEC_RULES = 40;
constexpr int PAGE_IADDR_TMPL = 41;
constexpr int PAGE_ISERV_TMPL = 42; // 43..46 the templates 1..4
constexpr int PAGE_IPSEC_TMPL = 47; // 48..51
constexpr int PAGE_IPSEC_IKE = 52;  // 53..56

constexpr const char* IPSEC_HTTPS_REQUIRED = "HTTPS access is required";

// Header, heading "Configuration" | "IPsec" with the extra text, the configure form opening;
// sets the connection's page id.
void ipsec_page_open(PageOut& p, int page_id, const char* extra);
// "<TABLE ...><tbody ...>" and the width row of a list ended by 0.
void ipsec_table_open(PageOut& p, const int* widths);
void ipsec_table_close(PageOut& p);
// The form footer; the page's length.
int ipsec_page_end(PageOut& p, int back, int next, int stay);
// A link to a page of the group (absolute HTTPS).
void ipsec_link(PageOut& p, int page_id, const char* text);
// "<input type=hidden name=\"<prefix><n><suffix>\" value=\"on\">".
void ipsec_marker(PageOut& p, const char* prefix, int n, const char* suffix);
// A checkbox of the parameter "<prefix><n><suffix>" (n 0: the prefix alone).
void ipsec_checkbox(PageOut& p, const char* name, bool on);
// "<option value=\"%d\"%s>%s" with ending.
void ipsec_option(PageOut& p, int value, bool selected, const char* label, const char* ending);
// The template number of a numbered page (first: the page without a number, shown as 1).
int ipsec_template_number(int page_id, int first);
// "name" built as "%s%d%s".
const char* ipsec_name(const char* prefix, int n, const char* suffix);

// The generators of the pages.
int get_status_ipsec(HttpConnection& c);
int ipsec_config_page(HttpConnection& c);
int ipsec_rules_page(HttpConnection& c);
int iaddr_tmpl_page(HttpConnection& c);
int iserv_tmpl_page(HttpConnection& c);
int ipsec_tmpl_page(HttpConnection& c);
int ipsec_ike_page(HttpConnection& c);
