// info/nat.html: the port-forwarding form, saved through cgibin/configure.
#include <cstdio>

#include "base/text_out.h"
#include "params/params.h"
#include "ui/ui.h"
#include "web/http_connection.h"
#include "web/info_pages.h"
#include "web/page_frame.h"
#include "web/page_table.h"
#include "web/status_frame.h"

namespace {

// Builds an HTML form showing the HTTP port, the two NAT addresses and the 24 forwarding entries
// held in g_params. nat_page writes the form from top to bottom into the buffer of one
// StatusPageOut, partly through its TextOut and partly through helpers that write at the current
// end and report a length. The parameters are only read here; the names of the input fields carry
// the edited values to the configure page when the browser submits.
constexpr int NAT_ROWS = 24;

void put_address(TextOut& out, const uint8_t a[4]) {
    out.put("%03d.%03d.%03d.%03d", a[0], a[1], a[2], a[3]);
}

void put_checkbox(StatusPageOut& p, const char* name, int on) {
    p.fill([name, on](char* at, size_t n) { html_checkbox(at, n, name, on); });
}

} // namespace

int nat_page(HttpConnection& c) {
    StatusPageOut p(c);
    TextOut& out = p.out;
    p.header();
    // The heading is written straight into the buffer behind the existing text. Its length has to
    // be added, or the next put would overwrite it.
    out.length += html_page_heading(p.end(), p.room(), page_text_of(TXT_CONFIGURATION), "NAT",
                                    c.local_address(), nullptr);
    out.put("<FORM ACTION=\"/%s\" METHOD=GET>\n", page_name(PAGE_CGI_CONFIGURE));
    out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    // The 0 ends the list. Both tables use the same widths, so their columns line up.
    const int widths[] = {20, 100, 20, 100, 100, 0};
    p.width_row(widths);
    out.put("<TR> <TD> %s &nbsp; <TD> <INPUT NAME=\"%s\" VALUE=\"%d\" ALIGN=\"RIGHT\" SIZE=\"4\" "
            "MAXLENGTH=\"5\"><TD> </TR>\n",
            "HTTP port", "http_port", static_cast<int>(g_params.http_port));
    out.put("<TR><TD>%s <TD> <INPUT NAME=\"%s\" VALUE=\"", "NAT Local IP", "nat_local");
    put_address(out, g_params.nat_local);
    out.text("\"  ALIGN=RIGHT SIZE=15 MAXLENGTH=15>\n");
    out.put("<TD> <TD> %s <TD> &nbsp; <INPUT NAME=\"%s\" VALUE=\"", "NAT Remote IP", "nat_remote");
    put_address(out, g_params.nat_remote);
    out.text("\"  ALIGN=RIGHT SIZE=15 MAXLENGTH=15></TR>\n</TD></TR></tbody></TABLE>\n\n <HR> \n");
    out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    p.width_row(widths);
    out.put("<TR align=\"center\" CELLPADDING=\"4\"> <TH> <TH> %s <TH> &nbsp; <TH>%s <TH> %s\n",
            "Local Port", "Remote Port", "Protocols");
    out.text("<TR HEIGHT=\"0\"  BGCOLOR=\"grey\">  <TD COLSPAN=\"5\"> </TR>\n");
    // Field names count from 1 and the array from 0: row 3 shows g_params.nat[2] as nat3_src,
    // nat3_dst, nat3_tcp and nat3_udp. The one name buffer is rebuilt for each field, so a name
    // must be written out before the next snprintf.
    for (int n = 1; n <= NAT_ROWS; ++n) {
        const NatEntry& e = g_params.nat[n - 1];
        char name[24];
        snprintf(name, sizeof name, "nat%d_src", n);
        out.put("<TR align=\"center\"> <TD> %d <TD> <INPUT NAME=\"%s\" VALUE=\"%d\" ALIGN=RIGHT "
                "SIZE=4 MAXLENGTH=5>\n",
                n, name, e.src);
        snprintf(name, sizeof name, "nat%d_dst", n);
        out.put("<TD>  &rarr; <TD> <INPUT NAME=\"%s\" VALUE=\"%d\" ALIGN=RIGHT SIZE=4 "
                "MAXLENGTH=5>\n",
                name, e.dst);
        out.text("<TD> TCP");
        snprintf(name, sizeof name, "nat%d_tcp", n);
        put_checkbox(p, name, e.tcp);
        out.text(" &nbsp; UDP");
        snprintf(name, sizeof name, "nat%d_udp", n);
        put_checkbox(p, name, e.udp);
        out.text("</TR>");
    }
    out.text("</tbody></TABLE>\n<BR>NAT for UDP port 1063 is statically enabled.<BR><p>");
    out.length += form_footer(c, p.end(), PAGE_NOT_FOUND, PAGE_NOT_FOUND, PAGE_NOT_FOUND);
    return static_cast<int>(out.length);
}
