// Reading multipart/form-data uploads: the part headers a browser sends (field name and file
// name of `Content-Disposition`) and a reader that never takes more than the announced body.
#pragma once
#include <cstddef>
#include <cstdint>

struct HttpMessage;

// What the headers of one part say.
struct MultipartPart {
    char name[64] = {};      // the form field's name
    char filename[128] = {}; // the file's name (without any folder), "" when none was sent
    uint8_t has_filename = 0;
};

// Parses the value of a `Content-Disposition` header ("form-data; name=\"x\";
// filename=\"y\"", parameter names in any case, quoted or plain values, \" inside quotes).
// A file name keeps only what follows its last '/' or '\\'. False when the value is not
// form-data or has no name.
bool multipart_disposition(const char* value, MultipartPart* part);

// The body of one multipart request, read through the message's Stream and never past its
// Content-Length.
class MultipartReader {
  public:
    explicit MultipartReader(HttpMessage& message) : m_(message) {}

    // Body bytes not yet consumed; 0 without a Content-Length.
    int64_t left() const;
    // Finds the first delimiter line and reads the headers of the first part.
    bool first_part(MultipartPart* part);
    // Skips the rest of the current part and reads the headers of the next one; false at
    // the closing delimiter or when the body ends.
    bool next_part(MultipartPart* part);
    // Reads the current part's data as one short line (a form field's value).
    bool field_value(char* buffer, size_t size);
    // Reads up to n bytes of the body (never past it); the count, 0 at its end or on failure.
    int read_data(void* destination, size_t n);
    // Reads what follows the last part's data and checks it is the closing delimiter. With
    // cr_taken the CR that begins it was already consumed.
    bool closing_delimiter(bool cr_taken);

  private:
    int get();
    bool read_line(char* buffer, size_t size);
    bool part_headers(MultipartPart* part);
    bool scan_delimiter(char* keep, size_t size);
    HttpMessage& m_;
    bool delimiter_taken_ = false; // field_value already consumed the next delimiter
};
