// Readers of the replies that the update task gets from the servers it downloads from; pure
// functions over the bytes received, so they are tested and fuzzed on their own.
#pragma once
#include <cstddef>

enum UpdateHeaderState {
    UPDATE_HEADER_REFUSED = -1,
    UPDATE_HEADER_MORE = 0,
    UPDATE_HEADER_DONE = 1
};
constexpr size_t UPDATE_HEADER_LIMIT = 16384;

// Judges the HTTP reply received so far (`length` bytes from its start): refused when it does
// not begin with "HTTP/1.0 200" or "HTTP/1.1 200", or when UPDATE_HEADER_LIMIT bytes hold no
// blank line; done once "\r\n\r\n" has come, with the offset of the body behind it.
int update_http_header(const char* data, size_t length, size_t* body_offset);
// The data port of an FTP PASV reply "227 ... (h1,h2,h3,h4,p1,p2)": six decimal numbers of 0
// to 255 behind the first "(", the port p1 * 256 + p2. -1 when unreadable or 0.
int update_pasv_port(const char* reply, size_t length);
