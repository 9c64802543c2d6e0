// Fixed reply texts of the mail commands.
#include "mail/mail_command.h"

#include <cinttypes>
#include <cstdio>

// Supplies the wording of the replies to mail commands. The constant texts are complete as they
// stand, while mail_size_text and mail_firmware_text format numbers into the caller's buffer and
// pass the snprintf result through clamp, so the length they return matches what the buffer holds.
// The command words listed in the help are matched by the keyword table in
// mail_command_subject.cpp, so a changed word has to change in both places. "help" itself is no
// keyword there: it ends as a syntax error like any unknown verb.
const char MAIL_HELP_TEXT[] =
    "\r\n"
    " The command in the subject line seems to contain a syntax error.\r\n"
    " Please check the syntax\r\n"
    "\r\n"
    "\r\n"
    " Syntax   : cmd: <command> [<port>] [ack] <comment>\r\n"
    "\r\n"
    " <port>   : interface port of the print server (lp1 - lp8) (optional)\r\n"
    "\r\n"
    " \"ack\"    : sends an acknowledge email response to the sender.\r\n"
    "\r\n"
    " <command>:\r\n"
    "            \"help\"              sends this help page\r\n"
    "            \"get statuspage\"    sends status page of the print server\r\n"
    "            \"get servicepage\"   sends service page of the print server\r\n"
    "            \"get parameters\"    sends parameters list of the print server\r\n"
    "            \"get jobhistory\"    sends jobhistory list of the print server\r\n"
    "            \"get pagecounter\"   sends page counter of the print server\r\n"
    "\r\n"
    "            \"set parameters\"    sets parameters on the print server\r\n"
    "                                Syntax is equal to FTP\r\n"
    "\r\n"
    "            \"print\"             prints the email\r\n"
    "            \"printa\"            same as \"print attachment\r\n"
    "            \"print attachment\"  prints the attachment of an email\r\n"
    "\r\n"
    "            \"update ps\"         will update the print server software\r\n"
    "            \"clean mailqueue\"   clean mail queue, delete all entries\r\n"
    "\r\n"
    "            \"zelo stream\"       pass email body to ZELO stream channel\r\n"
    "            \"zelo streama\"      pass email attachment to ZELO stream channel\r\n"
    "\r\n"
    "\r\n"
    "           There should be at least one space between every item\r\n"
    "\r\n"
    "\r\n"
    " Notice:\r\n"
    "         - It is not recommended to use your personal email account,\r\n"
    "           since the print server will delete your emails on the\r\n"
    "           server without any comment!\r\n"
    "         - Base64 encoding is highly recommended for attachments\r\n"
    "           and update files.\r\n"
    "         - Changes to the print server parameters and the print server\r\n"
    "           software are automatically acknowledged.\r\n"
    "         - If the print server is password protected, the syntax in\r\n"
    "           the first line of the body of the email must be as follows: \r\n"
    "\r\n"
    "                            password: <password>\r\n"
    "\r\n"
    "           Please take care to send pure ASCII mails to the print server.\r\n"
    "\r\n";

// The rule quoted to the user is the one text_line applies: the password is looked for in the
// first non-blank line of the first text part.
const char MAIL_PASSWORD_TEXT[] =
    "Sorry, your mail doesn't contain the required password string\r\n"
    "        \"password: <password>\" in the first line of the text body\r\n"
    "        or is not recognized as pure ascii mail.\r\n";

const char MAIL_DONE_TEXT[] = "Your mail has been successfully processed.\r\n";
const char MAIL_FAILED_TEXT[] = "Your mail could not be successfully processed.\r\n";

namespace {
// Where the firmware reply asks the user to send the details of a failed update.
constexpr const char* SUPPORT_ADDRESS = "support@printserver.example";

// Code 0 means success and is handled by mail_firmware_text before it gets here. In the mail work,
// open_firmware reports 100 and close_firmware reports 255; a code without its own case gets the
// general text.
const char* firmware_message(int code) {
    switch (code) {
    case 13:
        return "save download failed";
    case 100:
        return "opening flash memory failed";
    case 101:
        return "no firmware file found within your mail. Probably wrong MIME type.";
    case 255:
        return "incompatible/wrong firmware id";
    default:
        return "download failed, please update again without restarting the printserver!";
    }
}

// Turns an snprintf result into the number of characters really stored. snprintf returns the
// length the full text would have had, so with a capacity of 100 a result of 150 or 100 becomes
// 99, leaving out the terminator, while 99 stays 99. A negative result, an encoding error, becomes
// 0. The capacity must be at least 1.
int clamp(int n, size_t capacity) {
    if (n < 0) return 0;
    return static_cast<size_t>(n) >= capacity ? static_cast<int>(capacity) - 1 : n;
}
} // namespace

// Only words the notice: the text says that the mail has been deleted, but deleting it is left to
// the caller. The return value is the text length without the terminator, cut to fit `capacity`.
int mail_size_text(char* buffer, size_t capacity, int64_t size, int64_t limit) {
    int n = snprintf(buffer, capacity,
                     "\r\nMail size of %" PRId64 "bytes exceeded your limit of %" PRId64
                     "bytes!\r\nMail has been deleted.\r\n",
                     size, limit);
    return clamp(n, capacity);
}

int mail_firmware_text(char* buffer, size_t capacity, int code) {
    // Success has its own short text with no code or support address in it.
    if (code == 0)
        return clamp(snprintf(buffer, capacity, "\r\n  Your firmware update %s.\r\n",
                              "is successfully done"),
                     capacity);
    // The code is shown as at least four hex digits of its low 16 bits: 100 appears as 0x0064, 255
    // as 0x00ff and -1 as 0xffff. The message is chosen by the unmasked code, so -1 gets the
    // general text.
    int n =
        snprintf(buffer, capacity,
                 "\r\n  Your firmware update failed.\r\n"
                 "  Error code   :0x%04x\r\n"
                 "  Error message:\"%s\"\r\n"
                 "\r\n   Please verify that you have attached the correct firmware file.\r\n"
                 "\r\n   If the update keeps failing, please send this information to\r\n"
                 "   %s and try again without restarting the print server,\r\n"
                 "   with the QEV tool or by download through the web interface.\r\n",
                 static_cast<unsigned>(code) & 0xffffu, firmware_message(code), SUPPORT_ADDRESS);
    // If the text is cut, its end goes first, which is where the support address stands; the error
    // code and message come early and survive longer.
    return clamp(n, capacity);
}
