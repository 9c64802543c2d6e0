// Small text and file helpers of the web pages that other subsystems use as well: Base64, the
// Basic-credential check, URL decoding, the file test of the file page and number lists.
#pragma once
#include <cstddef>

#include "base/number_list.h"

struct stat;

// Decodes up to the end of the text or the first character outside the alphabet (so the first
// '='); the destination is NUL-terminated; returns the number of bytes produced.
int base64_decode(const char* text, char* destination);
// 1 when the Base64 credential's password (after its first ':', the whole text without one)
// equals the device password; compared in constant time. The user name is not used.
int http_basic_auth_ok(const char* credential);
// The same check against a given password (the device password for http_basic_auth_ok).
int basic_credential_matches(const char* credential, const char* password);
// In place: '+' becomes a blank and "%XY" the byte of the two hexadecimal digits.
void url_decode(char* text);
// 0 when the file may be served; non-zero when its status cannot be had, it is a device, a
// socket or a FIFO, or others may not read it. `status` (may be null) gets the status.
int file_is_servable(const char* path, struct stat* status);
