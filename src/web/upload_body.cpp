// Upload data in memory and the drain of a refused upload's body.
#include "web/upload_body.h"

#include <algorithm>
#include <cstdlib>

#include "web/http_connection.h"
#include "web/http_server.h"
#include "web/upload_multipart.h"

// Keeps upload data in a malloc buffer owned by its UploadData, and empties the body of a refused
// request. upload_read frees the old buffer before allocating, so a record can be refilled.
UploadData::~UploadData() {
    free(bytes);
}

bool upload_read(MultipartReader& reader, UploadData* data, size_t length) {
    free(data->bytes);
    data->bytes = static_cast<char*>(malloc(length + 1));
    data->length = 0;
    if (!data->bytes) return false;
    while (data->length < length) {
        int n = reader.read_data(data->bytes + data->length, length - data->length);
        // On failure the bytes read so far stay in the record, counted by length but without the
        // final NUL.
        if (n <= 0) return false;
        data->length += static_cast<size_t>(n);
    }
    data->bytes[length] = '\0';
    return true;
}

void upload_drain(HttpConnection& c) {
    if (c.content_length <= 0) return;
    c.stream.read_timeout = HTTP_DRAIN_TIMEOUT;
    char piece[1024];
    while (!c.stream.ended && c.body_left() > 0) {
        // A remaining body of 2500 bytes is asked for as 1024, 1024 and 452 when reads come back
        // full.
        size_t n = std::min(static_cast<size_t>(c.body_left()), sizeof piece);
        if (stream_read(&c.stream, piece, n) <= 0) break;
    }
    c.stream.read_timeout = 0;
}
