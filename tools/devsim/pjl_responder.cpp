/*
 * Gathers the host's bytes into lines, picks out those holding "@PJL" and returns the bytes to
 * send back. take() splits the stream and passes each line to line(), which updates the status
 * switches and counters or builds an answer. command() is the control side: it fills the reply
 * table and page count that line() reads later, and can also hand out bytes at once. Its "status"
 * word works only after a USTATUS line from the host has switched DEVICE on.
 */
#include "pjl_responder.h"

#include <cctype>
#include <cstdlib>

#include "json.h"

namespace {

constexpr size_t LINE_MAX = 4096;
constexpr size_t SEEN_MAX = 64;

bool from_hex(const std::string& hex, std::string& out) {
    if (hex.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        // Both digits are checked first because std::stoi throws on "zz" and would accept a sign
        // or leading space, as in "+5".
        if (!isxdigit(static_cast<unsigned char>(hex[i])) ||
            !isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return false;
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return true;
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    size_t start = s.find_first_not_of(' ');
    return start == std::string::npos ? "" : s.substr(start);
}

std::string upper(std::string s) {
    for (char& c : s)
        c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

// The quoted NAME of a JOB or EOJ line, "" without one.
std::string job_name(const std::string& text) {
    // Callers pass the line as sent, not the uppercased key, so the name keeps its case. Without a
    // closing quote the rest of the line is the name.
    size_t at = text.find("NAME=\"");
    if (at == std::string::npos) return "";
    size_t end = text.find('"', at + 6);
    return text.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

} // namespace

std::string PjlResponder::take(std::string_view bytes) {
    if (!enabled_) return "";
    std::string out;
    for (char c : bytes) {
        if (c != '\n') {
            // partial_ lives across calls, so a line may arrive in pieces. Bytes past LINE_MAX are
            // dropped until the newline, which bounds memory when job data has no line ends.
            if (partial_.size() < LINE_MAX) partial_ += c;
            continue;
        }
        size_t at = partial_.find("@PJL");
        // The marker may sit anywhere in the line, so an escape sequence in front of it does no
        // harm; the 4 skips "@PJL" itself.
        if (at != std::string::npos) out += line(trim(partial_.substr(at + 4)));
        partial_.clear();
    }
    return out;
}

std::string PjlResponder::job_status(const std::string& event, const std::string& name) const {
    std::string text = "@PJL USTATUS JOB\r\n" + event + "\r\nNAME=\"" + name + "\"\r\n";
    if (event == "END") text += "PAGES=" + std::to_string(pages_) + "\r\n";
    return text + "\f";
}

// One "@PJL" line (the words after "@PJL"): its answer, or nothing.
std::string PjlResponder::line(const std::string& text) {
    if (text.empty()) return "";
    requests_ += 1;
    std::string key = upper(text);
    // Only the first SEEN_MAX keys are kept, while requests_ goes on counting.
    if (seen_.size() < SEEN_MAX) seen_.push_back(key);
    if (key.rfind("ECHO", 0) == 0) return "@PJL " + text + "\r\n\f";
    if (key.rfind("USTATUSOFF", 0) == 0) {
        ustatus_.clear();
        return "";
    }
    if (key.rfind("USTATUS ", 0) == 0) {
        size_t eq = key.find('=');
        // "USTATUS DEVICE = ON" has its '=' at 15, so substr(8, 7) gives "DEVICE " and trim leaves
        // "DEVICE". Any value but OFF switches it on; a line without '=' switches it off.
        std::string what =
            trim(key.substr(8, eq == std::string::npos ? std::string::npos : eq - 8));
        bool on = eq != std::string::npos && trim(key.substr(eq + 1)) != "OFF";
        if (on)
            ustatus_.insert(what);
        else
            ustatus_.erase(what);
        return "";
    }
    if (key.rfind("JOB", 0) == 0)
        return ustatus_.count("JOB") ? job_status("START", job_name(text)) : "";
    if (key.rfind("EOJ", 0) == 0) {
        jobs_ended_ += 1;
        return ustatus_.count("JOB") ? job_status("END", job_name(text)) : "";
    }
    // The whole key must match, inner spaces included; an unknown request gets no answer.
    auto it = replies_.find(key);
    return it == replies_.end() ? "" : it->second;
}

bool PjlResponder::command(const std::vector<std::string>& words, std::string& out,
                           std::string& error) {
    const std::string what = words.empty() ? "" : words[0];
    std::string a, b;
    if ((what == "on" || what == "off") && words.size() == 1) {
        enabled_ = what == "on";
    } else if (what == "answer" && words.size() == 3) {
        // The key is trimmed and uppercased as line() does with requests, or the lookup there
        // would miss it. A repeated key replaces its earlier answer.
        if (!from_hex(words[1], a) || !from_hex(words[2], b))
            error = "bad hex";
        else
            replies_[upper(trim(a))] = b;
    } else if (what == "forget" && words.size() == 2) {
        if (!from_hex(words[1], a))
            error = "bad hex";
        else
            replies_.erase(upper(trim(a)));
    } else if (what == "pages" && words.size() == 2) {
        pages_ = uint32_t(strtoul(words[1].c_str(), nullptr, 10));
    } else if (what == "status" && words.size() == 2) {
        if (!from_hex(words[1], a))
            error = "bad hex";
        else if (!ustatus_.count("DEVICE"))
            error = "device status is off";
        else
            out = "@PJL USTATUS DEVICE\r\n" + a + "\f";
    } else if (what == "send" && words.size() == 2) {
        if (!from_hex(words[1], out)) error = "bad hex";
    } else if (what != "state" || words.size() != 1) {
        return false;
    }
    return true;
}

std::string PjlResponder::fields() const {
    std::string on;
    for (const std::string& u : ustatus_)
        on += (on.empty() ? "" : ",") + json_string(u);
    std::string seen;
    for (const std::string& s : seen_)
        seen += (seen.empty() ? "" : ",") + json_string(s);
    return std::string("\"pjl\":") + (enabled_ ? "true" : "false") + ",\"pjl_ustatus\":[" + on +
           "],\"pjl_requests\":" + std::to_string(requests_) +
           ",\"pjl_jobs_ended\":" + std::to_string(jobs_ended_) + ",\"pjl_seen\":[" + seen + "]";
}
