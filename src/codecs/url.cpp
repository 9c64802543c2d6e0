// url_parse: scheme, host, port, path and file of a URL, cut in a copy of the text.
#include "codecs/url.h"

#include <cstring>

namespace {
// Decimal port number 0..65535 with nothing behind it; -1 otherwise.
int32_t parse_port(const char* text) {
    if (*text == '\0') return -1;
    int32_t value = 0;
    for (; *text; text++) {
        if (*text < '0' || *text > '9') return -1;
        value = value * 10 + (*text - '0');
        // Checking after each digit keeps the value below 655360, so a long digit string cannot
        // overflow.
        if (value > 65535) return -1;
    }
    return value;
}

int clear(Url* url) {
    *url = Url{};
    return 0;
}
} // namespace

int url_parse(Url* url, const char* text) {
    *url = Url{};
    if (!text) return 0;
    url->text = text;
    size_t n = strnlen(text, sizeof url->copy - 1);
    memcpy(url->copy, text, n);
    url->copy[n] = '\0';
    url->length = static_cast<uint32_t>(n);

    char* host = url->copy;
    url->scheme = "http:";
    if (char* slashes = strstr(url->copy, "//")) {
        // The cut leaves the colon on the scheme, which the comparisons below expect. A text that
        // starts with "//" keeps the default "http:".
        if (slashes != url->copy) {
            *slashes = '\0';
            url->scheme = url->copy;
        }
        host = slashes + 2;
    }
    url->host = host;
    // The path is cut off before the port search, so a colon inside the path is not taken for a
    // port.
    if (char* slash = strchr(host, '/')) {
        *slash = '\0';
        url->path = slash + 1;
        const char* last = strrchr(url->path, '/');
        url->file = last ? last + 1 : url->path;
    }
    // An explicit port makes any scheme acceptable; without one, only ftp and http have a default.
    if (char* colon = strchr(host, ':')) {
        *colon = '\0';
        int32_t port = parse_port(colon + 1);
        if (port < 0) return clear(url);
        url->port = static_cast<uint32_t>(port);
    } else if (strcmp(url->scheme, "ftp:") == 0) {
        url->port = 21;
    } else if (strcmp(url->scheme, "http:") == 0) {
        url->port = 80;
    } else {
        return clear(url);
    }
    return 1;
}
