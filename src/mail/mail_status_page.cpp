// The mail block of the status pages (text and HTML) and its place on the service page.
#include <cstring>

#include "base/html_row.h"
#include "base/text_out.h"
#include "kernel/line_end.h"
#include "mail/mail.h"
#include "pages/pages.h"
#include "params/params.h"
#include "ui/ui.h"

namespace {

// "  label<blanks>:<5 blanks>" as the text block lines it up.
void label(TextOut& out, const char* text, int blanks) {
    // The "*" takes the field width from the arguments and right-aligns a single blank in it, so
    // 15 prints 15 blanks. Callers choose the count so that label and blanks make 25 characters
    // ("MAIL state" 10 + 15, "MAIL last error" 15 + 10), which keeps the colons in one column; a
    // new label has to follow suit.
    out.put("  %s%*c:%*c", text, blanks, ' ', 5, ' ');
}

void text_block(MailContext* ctx, TextOut& out) {
    out.text("Mail\n");
    // With POP3 off the block ends here and leaves out the SMTP lines as well; html_block still
    // shows its SMTP rows in that case.
    if (!g_params.nf_pop3) {
        out.text("  not active\n\n");
        return;
    }
    label(out, "MAIL state", 15);
    out.put("%s\n", mail_state_text(ctx, ctx->pop3_state, 0));
    label(out, "Emails popped", 12);
    out.put("%d\n", ctx->mails_fetched);
    label(out, "MAIL last error", 10);
    out.put("%s\n", mail_state_text(ctx, ctx->pop3_error, 0));
    label(out, "Next pop in", 14);
    out.put("%d second(s)\n\n", static_cast<int>(mail_seconds_to_next_poll(ctx)));
    label(out, "SMTP state", 15);
    out.put("%s\n", mail_state_text(ctx, ctx->smtp_state, 0));
    label(out, "Replies sent", 13);
    out.put("%d\n", ctx->mails_sent);
    label(out, "SMTP last error", 10);
    out.put("%s\n", mail_state_text(ctx, ctx->smtp_error, 0));
    out.text("\n");
}

void row(TextOut& out, UiText name, const char* value) {
    out.put("<TR><TD>%s<TD>%s</TR>\n", ui_text(name, 0, 0), value);
}

void row(TextOut& out, UiText name, int value) {
    out.put("<TR><TD>%s<TD>%d</TR>\n", ui_text(name, 0, 0), value);
}

void html_block(MailContext* ctx, TextOut& out) {
    out.text("<BR>\n<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    static const int WIDTHS[] = {160, 0};
    out.fill(256, [](char* end, size_t room) { html_th_row(end, room, WIDTHS); });
    out.text("\n");
    if (g_params.nf_pop3) {
        row(out, TXT_POP3_STATUS, mail_state_text(ctx, ctx->pop3_state, 0));
        row(out, TXT_MAILS_FETCHED, ctx->mails_fetched);
        row(out, TXT_LAST_POP3_ERROR, mail_state_text(ctx, ctx->pop3_error, 0));
        // An empty text drops the row; mail_context_init starts both TLS texts empty.
        if (ctx->pop3_tls_info[0]) row(out, TXT_POP3_TLS_INFORMATION, ctx->pop3_tls_info);
        out.put("<TR><TD>%s<TD>%d (%s)</TR>\n", ui_text(TXT_NEXT_CHECK_FOR_MAILS_IN, 0, 0),
                static_cast<int>(mail_seconds_to_next_poll(ctx)), ui_text(TXT_SECONDS, 0, 0));
    } else {
        row(out, TXT_POP3_STATUS, ui_text(TXT_NOT_ACTIVE_LOWER, 0, 0));
    }
    out.text("<TR><TD><TD></TR>\n");
    row(out, TXT_SMTP_STATUS, mail_state_text(ctx, ctx->smtp_state, 0));
    row(out, TXT_MAILS_SENT, ctx->mails_sent);
    row(out, TXT_LAST_SMTP_ERROR, mail_state_text(ctx, ctx->smtp_error, 0));
    if (ctx->smtp_tls_info[0]) row(out, TXT_SMTP_TLS_INFORMATION, ctx->smtp_tls_info);
    out.text("</tbody></TABLE>\n<HR>");
}

// Fits mail_status_page to the callback form of a page section by fixing the context to g_mail and
// the mode to 0.
int page_section(char* buffer, size_t capacity) {
    return mail_status_page(&g_mail, buffer, capacity, 0);
}

// Registration hands over the address of this object, so it has static storage instead of living
// on the stack of mail_pages_register.
PageSection g_section;

} // namespace

// Returns the length collected in the TextOut, or 0 without a buffer, without capacity or for
// MAIL_PAGE_NONE. A mode that is neither NONE nor HTML gives the text block.
int mail_status_page(MailContext* ctx, char* buffer, size_t capacity, int mode) {
    if (!buffer || capacity == 0) return 0;
    TextOut out(buffer, capacity);
    if (mode == MAIL_PAGE_NONE) return 0;
    if (mode == MAIL_PAGE_HTML) {
        html_block(ctx, out);
    } else {
        // Set before text_block writes anything, as the block's strings carry a bare "\n"; the
        // HTML form leaves this setting alone.
        out.crlf = strcmp(text_line_end(), "\r\n") == 0;
        text_block(ctx, out);
    }
    return static_cast<int>(out.length);
}

void mail_pages_register() {
    // The build pointer doubles as the mark of a finished registration, so a repeated call does
    // not add the same section twice.
    if (g_section.build) return;
    g_section.number = PAGE_SECTION_MAIL;
    g_section.name = "mail";
    g_section.build = page_section;
    page_section_add(&g_section);
}
