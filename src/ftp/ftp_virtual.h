// The FTP server's one directory: a fixed table of virtual files, their listing and download.
#pragma once
#include <cstdint>

struct Stream;

// Bytes of the buffer every generated text is built in.
constexpr int FTP_TEXT_BUFFER = 16384;

// Name that stands for the print targets lp1 to lp8 in listings.
constexpr const char* FTP_PRINT_TARGETS = "lpn (n=1,..,8)";

// 1 when `name` is a table entry other than the print targets (exact, case-sensitive).
int ftp_is_virtual_file(const char* name);
// Writes the listing into the stream's temporary file; 0 when no entry is visible.
int ftp_list_files(Stream* data, int long_format);
enum FtpSendResult { FTP_SEND_FAILED_WRITE = -1, FTP_SEND_NOTHING = 0, FTP_SEND_OK = 1 };
// Sends the file: FTP_SEND_OK, FTP_SEND_NOTHING when the name is unknown or the buffer cannot
// be had, FTP_SEND_FAILED_WRITE when the data connection broke.
int ftp_send_file(Stream* data, const char* name);
