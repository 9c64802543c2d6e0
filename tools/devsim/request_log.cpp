/*
 * Wraps each entry's fields in braces and keeps the line in memory; if the file can't be opened,
 * entries are still kept there.
 */
#include "request_log.h"

RequestLog::RequestLog(const std::string& path) : file_(fopen(path.c_str(), "a")) {
    if (!file_) perror(path.c_str());
}

RequestLog::~RequestLog() {
    if (file_) fclose(file_);
}

void RequestLog::add(const std::string& fields, uint64_t times) {
    std::string line = "{" + fields + "}";
    for (uint64_t i = 0; i < times; ++i) {
        entries_.push_back(line);
        if (file_) fprintf(file_, "%s\n", line.c_str());
    }
    if (file_) fflush(file_);
}
