// The command words of a mail's subject.
#include "mail/mail_command.h"

#include <strings.h>

namespace {

enum Token : int {
    TOK_COMMENT = 0,
    TOK_CMD,
    TOK_RE,
    TOK_ACK,
    TOK_GET,
    TOK_SET,
    TOK_PRINT,
    TOK_PRINTA,
    TOK_CLEAN,
    TOK_UPDATE,
    TOK_ZELO,
    TOK_STATUSPAGE,
    TOK_SERVICEPAGE,
    TOK_ATTACHMENT,
    TOK_PARAMETERS,
    TOK_HIDDEN,
    TOK_MAILQUEUE,
    TOK_PAGECOUNTER,
    TOK_JOBHISTORY,
    TOK_PS,
    TOK_STREAM,
    TOK_STREAMA,
    TOK_LP1, // .. TOK_LP1 + 7
};

const struct {
    const char* word;
    int token;
} KEYWORDS[] = {
    {"cmd:", TOK_CMD},
    {"re:", TOK_RE},
    {"ack", TOK_ACK},
    {"get", TOK_GET},
    {"set", TOK_SET},
    {"print", TOK_PRINT},
    {"printa", TOK_PRINTA},
    {"clean", TOK_CLEAN},
    {"update", TOK_UPDATE},
    {"zelo", TOK_ZELO},
    {"statuspage", TOK_STATUSPAGE},
    {"servicepage", TOK_SERVICEPAGE},
    {"attachment", TOK_ATTACHMENT},
    {"parameters", TOK_PARAMETERS},
    {"hidden", TOK_HIDDEN},
    {"mailqueue", TOK_MAILQUEUE},
    {"pagecounter", TOK_PAGECOUNTER},
    {"jobhistory", TOK_JOBHISTORY},
    {"ps", TOK_PS},
    {"stream", TOK_STREAM},
    {"streama", TOK_STREAMA},
    {"lp1", TOK_LP1},
    {"lp2", TOK_LP1 + 1},
    {"lp3", TOK_LP1 + 2},
    {"lp4", TOK_LP1 + 3},
    {"lp5", TOK_LP1 + 4},
    {"lp6", TOK_LP1 + 5},
    {"lp7", TOK_LP1 + 6},
    {"lp8", TOK_LP1 + 7},
};

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '/' || c == '\r' || c == '\n';
}

// The words of the subject one by one.
struct Cursor {
    const char* text;
    size_t length;
    size_t pos = 0;
};

// The next word's token; -1 at the end of the subject.
int next_token(Cursor* c) {
    while (c->pos < c->length && is_separator(c->text[c->pos]))
        ++c->pos;
    if (c->pos >= c->length) return -1;
    size_t start = c->pos;
    while (c->pos < c->length && !is_separator(c->text[c->pos]))
        ++c->pos;
    size_t n = c->pos - start;
    for (const auto& k : KEYWORDS) {
        size_t kn = 0;
        while (k.word[kn])
            ++kn;
        if (kn == n && strncasecmp(c->text + start, k.word, n) == 0) return k.token;
    }
    return TOK_COMMENT;
}

// The command of a verb and the word after it; a command that needs no object word ends
// with `consumed` false (the word is a comment).
int command_of(int verb, int object, bool* consumed) {
    *consumed = true;
    switch (verb) {
    case TOK_GET:
        switch (object) {
        case TOK_STATUSPAGE:
            return MAIL_CMD_STATUS_PAGE;
        case TOK_SERVICEPAGE:
            return MAIL_CMD_SERVICE_PAGE;
        case TOK_HIDDEN:
            return MAIL_CMD_HIDDEN;
        case TOK_PARAMETERS:
            return MAIL_CMD_PARAMETERS;
        case TOK_JOBHISTORY:
            return MAIL_CMD_JOB_HISTORY;
        case TOK_PAGECOUNTER:
            return MAIL_CMD_PAGE_COUNTER;
        default:
            return MAIL_CMD_SYNTAX_ERROR;
        }
    case TOK_SET:
        return object == TOK_PARAMETERS ? MAIL_CMD_SET_PARAMETERS : MAIL_CMD_SYNTAX_ERROR;
    case TOK_PRINT:
        if (object == TOK_ATTACHMENT) return MAIL_CMD_PRINT_ATTACHMENT;
        if (object == TOK_COMMENT || object < 0) {
            *consumed = false;
            return MAIL_CMD_PRINT;
        }
        return MAIL_CMD_SYNTAX_ERROR;
    case TOK_ZELO:
        if (object == TOK_STREAM) return MAIL_CMD_STREAM;
        if (object == TOK_STREAMA) return MAIL_CMD_STREAM_ATTACHMENT;
        return MAIL_CMD_SYNTAX_ERROR;
    case TOK_UPDATE:
        return object == TOK_PS ? MAIL_CMD_UPDATE : MAIL_CMD_SYNTAX_ERROR;
    case TOK_CLEAN:
        return object == TOK_MAILQUEUE ? MAIL_CMD_CLEAN : MAIL_CMD_SYNTAX_ERROR;
    default:
        return MAIL_CMD_SYNTAX_ERROR;
    }
}

// Takes "ack" and a port word; false for any other token.
bool flag_word(MailSubject* result, int token) {
    if (token == TOK_ACK) {
        result->ack = true;
        return true;
    }
    if (token >= TOK_LP1 && token < TOK_LP1 + 8) {
        result->port = token - TOK_LP1;
        return true;
    }
    return false;
}

// The next word that is neither "ack" nor a port (those are taken on the way); -1 at the end.
int next_command_word(Cursor* c, MailSubject* result) {
    for (;;) {
        int token = next_token(c);
        if (token < 0 || !flag_word(result, token)) return token;
    }
}

} // namespace

MailSubject mail_subject_command(const char* subject, size_t length) {
    MailSubject result;
    Cursor c{subject, length};
    int first = next_token(&c);
    if (first == TOK_RE) {
        result.command = MAIL_CMD_REPLY;
        return result;
    }
    if (first != TOK_CMD) return result;
    int verb = next_command_word(&c, &result);
    if (verb == TOK_PRINTA) {
        result.command = MAIL_CMD_PRINT_ATTACHMENT;
    } else {
        size_t before_object = c.pos;
        int object = next_command_word(&c, &result);
        bool consumed = true;
        result.command = command_of(verb, object, &consumed);
        if (!consumed) c.pos = before_object;
    }
    if (result.command == MAIL_CMD_SYNTAX_ERROR) {
        result.ack = false;
        return result;
    }
    // The rest is comment, but "ack" and a port count wherever they stand; a second "cmd:"
    // makes the subject a syntax error.
    for (int token = next_token(&c); token >= 0; token = next_token(&c)) {
        if (token == TOK_CMD) return MailSubject{};
        flag_word(&result, token);
    }
    return result;
}
