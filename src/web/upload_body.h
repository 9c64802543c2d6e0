// What the upload handlers share: taking a part's data into memory and dropping what is left
// of a refused upload.
#pragma once
#include <cstddef>

struct HttpConnection;
class MultipartReader;

// An upload's data in memory (NUL-terminated), freed with the record.
struct UploadData {
    char* bytes = nullptr;
    size_t length = 0;
    UploadData() = default;
    UploadData(const UploadData&) = delete;
    UploadData& operator=(const UploadData&) = delete;
    ~UploadData();
};

// Reads exactly length bytes of the part; false when memory is short or the body ends first.
bool upload_read(MultipartReader& reader, UploadData* data, size_t length);

// Reads and drops what is left of the request body (up to its Content-Length), each read
// waiting briefly: the answer that follows is then not lost in a reset of the connection.
void upload_drain(HttpConnection& c);
