// Parsing of FTP command lines and of the address arguments of PORT and EPRT.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

constexpr size_t FTP_WORD_MAX = 255;  // characters kept of the verb and of each argument
constexpr size_t FTP_LINE_MAX = 1024; // characters kept of one command line

struct FtpCommand {
    char verb[FTP_WORD_MAX + 1] = "";
    char arg1[FTP_WORD_MAX + 1] = "";
    char arg2[FTP_WORD_MAX + 1] = "";
    int count = 0;                    // arguments read: 0, 1 or 2
    char rest[FTP_WORD_MAX + 1] = ""; // everything after the verb, trimmed
};

// Splits one line (without its line end) at blanks into the verb and up to two arguments;
// longer words are cut, control characters are dropped.
void ftp_parse_command(const char* line, size_t length, FtpCommand* out);
// Case-insensitive comparison of a verb or keyword.
bool ftp_word_is(const char* word, const char* keyword);
// Text without leading and trailing white space (in place); returns text.
char* ftp_trim(char* text);

// PORT h1,h2,h3,h4,p1,p2 (commas or blanks): true with the address (network order) and port.
bool ftp_parse_port(const char* text, uint32_t* address_net, uint16_t* port);

enum FtpEprtResult { EPRT_OK = 0, EPRT_MALFORMED = -1, EPRT_PROTOCOL = -2 };
// EPRT <d>proto<d>address<d>port<d>: fills `address` (AF_INET or AF_INET6 with the port).
int ftp_parse_eprt(const char* text, sockaddr_storage* address);

// SITE IDLE value: seconds from 30 to 5400, else -1.
int ftp_idle_seconds(const char* text);
constexpr int FTP_IDLE_MIN = 30;
constexpr int FTP_IDLE_MAX = 5400;

// Printer port of SITE STP<c>: 1..9 give (d - 1) mod 8, 0 gives -1, anything else 0.
int ftp_stp_port(const char* word);

// Constant-time comparison of a given password with the device password.
bool ftp_password_matches(const char* given, const char* secret);
