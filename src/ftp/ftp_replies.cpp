// The FTP server's reply table and the formatter that fills in its arguments.
#include "ftp/ftp_replies.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Turns a reply id and a list of text arguments into the line sent to the client. ftp_reply_format
// asks ftp_reply_template for the text of the id, then copies it while replacing each mark with
// the next argument. The table is positional, so an entry must stand at the index its id has in
// FtpReplyId. The two help replies are null here and come from strings built by ftp_replies_init,
// at the latest when one is first asked for.
const char* const TEMPLATES[FR_COUNT] = {
    "220 %s FTP server ready.\r\n",
    "331 Password required for %s.\r\n",
    "230 User %s logged in.\r\n",
    "200 %s command successful.\r\n",
    "226 Transfer complete.\r\n",
    "501 Cannot open file to write, check for valid name.\r\n",
    "221 Goodbye.\r\n",
    "150 %s data connection for %s (%s,%d).\r\n",
    "550 %s: No such file or directory.\r\n",
    nullptr, // the help list, built with the support address
    "500 '%s': command not understood.\r\n",
    "504 Parameter %s not accepted, not implemented.\r\n",
    "200 Type set to %s.\r\n",
    "200 Mode set to %s, stream mode.\r\n",
    "530 Please login with USER%s.\r\n",
    "503 Error in command sequence.\r\n",
    "421 Timeout (%d seconds): closing control connection.\r\n",
    "501 Required parameter missing.\r\n",
    "552 No tcp slot available.\r\n",
    "552 No ftp slot available.\r\n",
    "552 No print slot available.\r\n",
    "200 STRU set to %s, file structure.\r\n",
    "425 Cannot open data connection.\r\n",
    "550 No files found.\r\n",
    "200 Current idle time limit is %d seconds; max %d.\r\n",
    "200 Maximum idle time set to %s seconds.\r\n",
    "501 Maximum idle time must be between %d and %d seconds.\r\n",
    nullptr, // the SITE help list, built with the support address
    "426 Transfer aborted. Data connection closed.\r\n",
    "226 Abort successful.\r\n",
    "225 %s command successful.\r\n",
    "200 Resetting parameters, please quit.\r\n",
    "250 %s command successful.\r\n",
    "257 \"/\" is current directory.\r\n",
    "426 Transfer cancelled by printer.\r\n",
    "501 Parameter '%s' invalid.\r\n",
    "501 Invalid file transfer type, please use 'binary'.\r\n",
    "530 Login incorrect.\r\n",
    "226 BIOS download done, please quit.\r\n",
    "451 Download failed, please quit.\r\n",
    "226 Download done, please quit.\r\n",
    "550 Invalid download file.\r\n",
    "451 Flash programming error. Error Code %d.\r\n",
    "226 Parameter file written, please quit.\r\n",
    "214 Syntax: %s %s [<sp> %s].\r\n",
    "227 Entering passive mode (%d,%d,%d,%d,%d,%d).\r\n",
    "522 Network protocol not supported, use (1,2).\r\n",
    "229 Entering extended passive mode(|||%d|).\r\n",
    "211-Features:\r\n AUTH TLS\r\n EPRT\r\n EPSV\r\n PBSZ\r\n PROT\r\n211 End\r\n",
    "234 %s command successful.\r\n",
    "200 PBSZ 0 successful.\r\n",
    "200 PBSZ=0 successful.\r\n",
    "503 %s not allowed on insecure control connection\r\n",
    "503 You must issue the PBSZ command prior to PROT\r\n",
    "504 PROT %s unsupported\r\n",
    "536 PROT %s unsupported\r\n",
    "215 UNIX Type: L8\r\n",
    "451 Requested action aborted: local error in processing.\r\n",
    "452 Parameter file not written: storage not available.\r\n",
    "211-Features:\r\n EPRT\r\n EPSV\r\n211 End\r\n",
};

// Pointers returned by ftp_reply_template for the help ids point into these strings, so they hold
// only until the strings are next assigned.
std::string g_help;
std::string g_site_help;

// The code followed by a blank ends the multi-line reply that "214-" opened; without this line a
// client would go on waiting for more.
std::string closing_line() {
    return std::string("214 Direct comments and bugs to ") + FTP_SUPPORT_ADDRESS + ".\r\n";
}

} // namespace

void ftp_replies_init() {
    g_help = "214-The following commands are recognized.\r\n"
             "    ABOR  CWD   EPRT  EPSV  HELP  LIST  MODE  NLST  NOOP  PAS.\r\n"
             "    PASV  PORT  PWD   RETR  SITE  STOR  STRU  TYPE  QUIT  USE.\r\n" +
             closing_line();
    g_site_help = "214-The following SITE commands are recognized.\r\n"
                  "    HELP  RESET  IDLE  STP.\r\n" +
                  closing_line();
}

// The help ids are handled before the table is read, because their entries are null. Both texts
// are built together, so an empty g_help stands for both.
const char* ftp_reply_template(int id) {
    if (id == FR_HELP || id == FR_SITE_HELP) {
        if (g_help.empty()) ftp_replies_init();
        return id == FR_HELP ? g_help.c_str() : g_site_help.c_str();
    }
    // FR_COUNT itself is out of range: id 60 gets this general text, so the formatter has a string
    // to walk for a bad id too.
    if (id < 0 || id >= FR_COUNT) return "451 Requested action aborted.\r\n";
    return TEMPLATES[id];
}

size_t ftp_reply_format(char* out, size_t size, int id, std::initializer_list<const char*> args) {
    if (size == 0) return 0;
    const char* t = ftp_reply_template(id);
    auto next = args.begin();
    size_t n = 0;
    auto put = [&](char c) {
        // One byte is kept for the NUL: with size 8, seven characters are stored and the rest are
        // dropped.
        if (n + 1 < size) out[n++] = c;
    };
    for (; *t; ++t) {
        if (t[0] == '%' && (t[1] == 's' || t[1] == 'd')) {
            const char* a = next != args.end() ? *next++ : "";
            // Dropping CR and LF keeps an argument from starting a reply line of its own. The cast
            // matters where char is signed, since bytes from 0x80 up would otherwise compare as
            // negative and be lost.
            for (; a && *a; ++a)
                if (static_cast<unsigned char>(*a) >= 0x20) put(*a);
            // Steps onto the letter of the mark; the loop's own step then passes it. The inserted
            // text is not scanned, so an argument "%s" appears as typed.
            ++t;
            continue;
        }
        put(*t);
    }
    out[n] = '\0';
    return n;
}
