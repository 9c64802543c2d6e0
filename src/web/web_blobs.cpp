// Lookup of the embedded web files by name.
#include "web/web_blobs.h"

#include <cstring>

const WebBlob* web_blob(const char* name) {
    if (!name) return nullptr;
    for (const WebBlob* blob = WEB_BLOBS; blob->name; blob++)
        if (strcmp(blob->name, name) == 0) return blob;
    return nullptr;
}
