// The FTP server's reply table and its formatter. Arguments are inserted as text, never used
// as a format: a client's words cannot change what a reply means.
#pragma once
#include <cstddef>
#include <initializer_list>

enum FtpReplyId : int {
    FR_READY = 0,
    FR_PASSWORD_REQUIRED = 1,
    FR_LOGGED_IN = 2,
    FR_OK = 3,
    FR_TRANSFER_COMPLETE = 4,
    FR_CANNOT_WRITE = 5,
    FR_GOODBYE = 6,
    FR_OPENING_DATA = 7,
    FR_NO_SUCH_FILE = 8,
    FR_HELP = 9,
    FR_NOT_UNDERSTOOD = 10,
    FR_NOT_IMPLEMENTED = 11,
    FR_TYPE_SET = 12,
    FR_MODE_SET = 13,
    FR_LOGIN_FIRST = 14,
    FR_BAD_SEQUENCE = 15,
    FR_TIMEOUT = 16,
    FR_PARAMETER_MISSING = 17,
    FR_NO_TCP_SLOT = 18,
    FR_NO_FTP_SLOT = 19,
    FR_NO_PRINT_SLOT = 20,
    FR_STRU_SET = 21,
    FR_NO_DATA_CONNECTION = 22,
    FR_NO_FILES = 23,
    FR_IDLE_CURRENT = 24,
    FR_IDLE_SET = 25,
    FR_IDLE_RANGE = 26,
    FR_SITE_HELP = 27,
    FR_TRANSFER_ABORTED = 28,
    FR_ABORT_OK = 29,
    FR_ABOR_OK = 30,
    FR_RESETTING = 31,
    FR_CWD_OK = 32,
    FR_PWD = 33,
    FR_CANCELLED_BY_PRINTER = 34,
    FR_PARAMETER_INVALID = 35,
    FR_USE_BINARY = 36,
    FR_LOGIN_INCORRECT = 37,
    FR_BIOS_DONE = 38,
    FR_DOWNLOAD_FAILED = 39,
    FR_DOWNLOAD_DONE = 40,
    FR_INVALID_DOWNLOAD = 41,
    FR_FLASH_ERROR = 42,
    FR_PARAMETERS_WRITTEN = 43,
    FR_SYNTAX = 44,
    FR_PASSIVE = 45,
    FR_PROTOCOL_NOT_SUPPORTED = 46,
    FR_EXTENDED_PASSIVE = 47,
    FR_FEATURES = 48,
    FR_AUTH_OK = 49,
    FR_PBSZ_OK = 50,
    FR_PBSZ_EQ_OK = 51,
    FR_INSECURE = 52,
    FR_PBSZ_FIRST = 53,
    FR_PROT_UNSUPPORTED = 54,
    FR_PROT_UNSUPPORTED_536 = 55,
    FR_SYSTEM = 56,
    // Beyond the classic table: failures that must not be reported as a complete transfer,
    // and the feature list of a server without TLS.
    FR_LOCAL_ERROR = 57,
    FR_PARAMETERS_NOT_WRITTEN = 58,
    FR_FEATURES_PLAIN = 59,
    FR_COUNT = 60,
};

// The support address named in the closing line of the help replies.
constexpr const char* FTP_SUPPORT_ADDRESS = "support@printserver.example";

// Builds the help replies with the support address (idempotent).
void ftp_replies_init();
// The template of a reply ("%s" and "%d" mark the arguments), never null for a valid id.
const char* ftp_reply_template(int id);
// Writes the reply with its arguments (texts, in order) into `out` (NUL-terminated, cut at
// size - 1); returns the length. "%s" and "%d" take the next argument (empty when none is
// left); any other '%' is written as it stands. Control characters of arguments are dropped.
size_t ftp_reply_format(char* out, size_t size, int id, std::initializer_list<const char*> args);
