// A scripted PJL printer behind any transport: it reads the "@PJL" lines the host sends and
// gives back the bytes a PJL printer would answer: the reply set for each request (INFO,
// INQUIRE, DINQUIRE) by the test, ECHO, the job start and end with the page count while job
// status is on, and device status the test sends unsolicited while device status is on.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class PjlResponder {
  public:
    bool enabled() const { return enabled_; }
    // Bytes the host sent; returns the bytes to send back (empty while off).
    std::string take(std::string_view bytes);
    // Control words after "pjl": on | off | answer KEYHEX BYTESHEX | forget KEYHEX |
    // pages N | status BODYHEX | send BYTESHEX | state. `out` gets bytes to send now.
    // False for words it does not know; `error` set for a refused command.
    bool command(const std::vector<std::string>& words, std::string& out, std::string& error);
    // JSON fields of the responder's state ("pjl_...").
    std::string fields() const;

  private:
    std::string line(const std::string& text);
    std::string job_status(const std::string& event, const std::string& name) const;

    bool enabled_ = false;
    std::string partial_;                        // a line not yet ended
    std::map<std::string, std::string> replies_; // "INFO CONFIG" -> the bytes sent back
    std::set<std::string> ustatus_;              // DEVICE, JOB, PAGE, TIMED while switched on
    uint32_t pages_ = 1;                         // pages reported at the end of each job
    uint64_t requests_ = 0;
    uint64_t jobs_ended_ = 0;
    std::vector<std::string> seen_; // request keys in the order they came, at most 64 kept
};
