// The fixed files the web server carries: its images and the licence texts, embedded at build
// time by tools/gen-web-images.
#pragma once
#include <cstdint>

struct WebBlob {
    const char* name; // image name without extension, or the licence file's name
    const uint8_t* data;
    uint32_t size;
};

// Every blob, ended by a row with a null name (generated).
extern const WebBlob WEB_BLOBS[];

// The blob of that name, or null.
const WebBlob* web_blob(const char* name);
