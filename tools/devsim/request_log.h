// The request log of one device: JSON lines kept in memory and appended to a file.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

class RequestLog {
  public:
    explicit RequestLog(const std::string& path);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;
    // Adds `times` equal entries; `fields` is the inside of a JSON object without braces.
    void add(const std::string& fields, uint64_t times = 1);
    const std::vector<std::string>& entries() const { return entries_; }

  private:
    FILE* file_;
    std::vector<std::string> entries_;
};
