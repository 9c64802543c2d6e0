#include "request_log.h"

RequestLog::RequestLog(const std::string& path) : file_(fopen(path.c_str(), "a")) {
    if (!file_) perror(path.c_str());
}

RequestLog::~RequestLog() {
    if (file_) fclose(file_);
}

void RequestLog::add(const std::string& fields) {
    std::string line = "{" + fields + "}";
    entries_.push_back(line);
    if (!file_) return;
    fprintf(file_, "%s\n", line.c_str());
    fflush(file_);
}
