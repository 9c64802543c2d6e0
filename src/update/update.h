// The update task: one download of the firmware image named by `dyn_update_url` over HTTP or
// FTP, fed to the firmware partition.
#pragma once
#include <cstddef>
#include <cstdint>

struct Socket;
struct Buffer;

// Writes `text`, reads the reply code (1000 ticks): the code when it is one of the two, else -1.
int http_request_reply(Socket* socket, const char* text, size_t length, Buffer* reply,
                       int first_code, int second_code);
// Body of task "update" (stack 2048): one download of `dyn_update_url`, then it ends.
void update_task(intptr_t, intptr_t);

struct UpdateUrl {
    char scheme[8]; // "http:" or "ftp:"
    char host[256];
    uint16_t port;
    char path[512]; // without the leading "/"; empty for the root
};
// Parses "http://host[:port][/path]" or "ftp://..."; 0 when unusable.
int update_url_parse(const char* text, UpdateUrl* url);
