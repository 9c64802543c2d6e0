// The one mail context, its start values and the texts of the state and error codes.
#include "mail/mail.h"

#include "ui/ui.h"

MailContext g_mail;

namespace {

// UI text of each code 0 to 27 (the texts of the code table, in code order).
constexpr UiText CODE_TEXTS[] = {
    TXT_NO_ERROR,
    TXT_INIT,
    TXT_DNS_DONE,
    TXT_TCP_CONNECT_DONE,
    TXT_SERVER_CONTACTED,
    TXT_LOGIN_DONE,
    TXT_WORKING,
    TXT_TCP_CONNECTION_CLOSED,
    TXT_APOP_LOGIN_FAILED,
    TXT_APOP_MD5_FAILED,
    TXT_TCP_CONNECT_FAILED,
    TXT_SEND_DATA_FAILED,
    TXT_DEL_COMMAND_FAILED,
    TXT_DNS_REQUEST_FAILED,
    TXT_LIST_COMMAND_FAILED,
    TXT_LOGIN_FAILED,
    TXT_MEMORY_FAULT,
    TXT_SEND_FROM_FAILED,
    TXT_SMTP_AUTHENTICATION_FAILED,
    TXT_POP_EMAILS_FAILED,
    TXT_PASSWORD_FAILED,
    TXT_RCPT_COMMAND_FAILED,
    TXT_RETR_COMMAND_FAILED,
    TXT_SCAN_EMAIL_FAILED,
    TXT_SEND_EMAIL_FAILED,
    TXT_GET_STAT_FAILED,
    TXT_SCAN_STAT_FAILED,
    TXT_USER_COMMAND_FAILED,
};
constexpr int CODE_COUNT = sizeof CODE_TEXTS / sizeof CODE_TEXTS[0];

void connection_init(MailConnection* connection, int mode) {
    connection->socket = nullptr;
    connection->mode = mode;
    connection->tls = nullptr;
    connection->server = HostAddr{};
    connection->rx_length = 0;
}

} // namespace

void mail_context_init(MailContext* context) {
    connection_init(&context->pop3, MAIL_MODE_POP3);
    connection_init(&context->smtp, MAIL_MODE_SMTP);
    context->line[0] = '\0';
    context->pop3_queue = nullptr;
    context->pop3_mail_count = -1;
    context->pop3_state = MAIL_INIT;
    context->smtp_state = MAIL_INIT;
    context->pop3_error = MAIL_NO_ERROR;
    context->smtp_error = MAIL_NO_ERROR;
    context->mails_fetched = 0;
    context->mails_sent = 0;
    context->next_poll = 0;
    context->pop3_tls_info[0] = '\0';
    context->smtp_tls_info[0] = '\0';
    context->mail = MailInProgress{};
    context->channel = -1;
    context->stop = 0;
    context->signature[0] = '\0';
}

void mail_state_at_least(int32_t* field, int32_t state) {
    if (*field < state) *field = state;
}

// Mails go out as UTF-8 (their parts say so), so mail output takes the stored text too.
const char* mail_state_text(MailContext*, int code, int) {
    UiText text = code >= 0 && code < CODE_COUNT ? CODE_TEXTS[code] : TXT_UNKNOWN;
    return ui_text(text, UI_TEXT_UTF8, 0);
}
