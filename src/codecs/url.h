// Url: a URL cut into scheme, host, port, path and file in a copy of its text.
#pragma once
#include <cstdint>

struct Url {
    const char* text = nullptr; // the text given
    char copy[256] = {};        // the first 255 characters, cut into parts in place
    uint32_t length = 0;        // characters copied
    const char* scheme = nullptr;
    const char* host = nullptr; // into copy
    uint32_t port = 0;
    const char* path = nullptr; // into copy: after the host's first '/'; null without one
    const char* file = nullptr; // into copy: the last component of the path
};

// Fills `url` from `text`; 1, or 0 with the record cleared when the scheme has no known
// port or the port is not a number up to 65535.
int url_parse(Url* url, const char* text);
