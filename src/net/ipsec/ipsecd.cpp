// Task "ipsecd": writes the policy and IKE files (or links the uploaded ones) and loads the
// policies; the flush at shutdown and the dumps of the status page. The generated files lie
// in a folder only the daemon may enter; the paths the loader and the IKE daemon know are
// links into it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ipv4_text.h"
#include "kernel/kernel.h"
#include "net/ipconfig/ipconfig.h"
#include "net/ipsec/ipsec_internal.h"
#include "params/params.h"
#include "platform/platform.h"
#include "runtime/system.h"

namespace {

constexpr const char* PRIVATE_FOLDER = "/var/ipsec";
constexpr const char* SETKEY_CONF = "/var/setkey.conf";
constexpr const char* RACOON_CONF = "/var/racoon.conf";
constexpr const char* PSK_TXT = "/etc/psk.txt";
constexpr const char* RACOON_LOG = "/var/tmp/racoon.log";
constexpr const char* UPLOADED_RACOON = "/etc/ipsec/racoon.conf";

// Where each file of the IKE daemon and the loader lies: generated, or uploaded.
struct FilePlace {
    const char* logical;   // the path the loader or IKE daemon is given
    const char* generated; // in the private folder
    const char* link;      // relative link from the logical path to the generated file
    const char* uploaded;  // relative link to the uploaded file (null: none)
    const char* uploaded_logical;
};
constexpr FilePlace SETKEY_PLACE = {SETKEY_CONF, "/var/ipsec/setkey.conf", "ipsec/setkey.conf",
                                    "../etc/ipsec/setkey.conf", "/etc/ipsec/setkey.conf"};
constexpr FilePlace RACOON_PLACE = {RACOON_CONF, "/var/ipsec/racoon.conf", "ipsec/racoon.conf",
                                    "../etc/ipsec/racoon.conf", UPLOADED_RACOON};
constexpr FilePlace PSK_PLACE = {PSK_TXT, "/var/ipsec/psk.txt", "../var/ipsec/psk.txt", nullptr,
                                 nullptr};

void remove_file(const char* logical) {
    std::string real = sys_path(logical);
    if (unlink(real.c_str()) != 0 && errno != ENOENT)
        fprintf(stderr, "%s() unlink(\"%s\"): %m\n", "ipsecd", logical);
}

bool private_folder() {
    std::string real = sys_path(PRIVATE_FOLDER);
    if (mkdir(real.c_str(), 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, "%s() mkdir(\"%s\"): %m\n", "ipsecd", PRIVATE_FOLDER);
        return false;
    }
    struct stat st;
    if (lstat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "%s() \"%s\" is no folder\n", "ipsecd", PRIVATE_FOLDER);
        return false;
    }
    return chmod(real.c_str(), 0700) == 0;
}

// Writes text as a new file of mode 0600; false after the message.
bool write_private(const char* function, const char* logical, const std::string& text) {
    std::string real = sys_path(logical);
    unlink(real.c_str());
    int fd = open(real.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        fprintf(stderr, "%s() fopen(\"%s\"): %m\n", function, logical);
        return false;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (close(fd) != 0) ok = false;
    if (!ok) fprintf(stderr, "%s() write(\"%s\"): %m\n", function, logical);
    return ok;
}

bool make_link(const char* function, const char* target, const char* target_logical,
               const char* logical) {
    std::string real = sys_path(logical);
    if (symlink(target, real.c_str()) == 0) return true;
    fprintf(stderr, "%s() symlink(\"%s\",\"%s\"): %m\n", function, target_logical, logical);
    return false;
}

// The generated file of a place, written and linked.
bool place_generated(const char* function, const FilePlace& place, const std::string& text) {
    return private_folder() && write_private(function, place.generated, text) &&
           make_link(function, place.link, place.generated, place.logical);
}

bool place_uploaded(const char* function, const FilePlace& place) {
    return make_link(function, place.uploaded, place.uploaded_logical, place.logical);
}

// Rules that cannot take part are switched off through the store (the row applies at once).
void switch_off_incomplete_rules() {
    for (int r = 1; r <= IPSEC_RULES; ++r) {
        if (!g_params.ipsec_rule[r - 1].enabled || ipsec_rule_complete(g_params, r)) continue;
        char name[32];
        snprintf(name, sizeof name, "%s%d%s", "ipsec_rule", r, "_enabled");
        params_set(name, "off");
    }
}

bool exists(const char* logical) {
    struct stat st;
    return stat(sys_path(logical).c_str(), &st) == 0;
}

bool rule_requires_ipsec() {
    for (int r = 1; r <= IPSEC_RULES; ++r) {
        const IpsecRule& rule = g_params.ipsec_rule[r - 1];
        // An incomplete rule takes no part, also while the store could not switch it off.
        if (rule.enabled && rule.action == 2 && ipsec_rule_complete(g_params, r)) return true;
    }
    return false;
}

int run_loader(std::initializer_list<const char*> arguments) {
    const char* args[4] = {};
    size_t n = 0;
    for (const char* a : arguments)
        if (n < 3) args[n++] = a;
    return setkey_run(args, nullptr, 0, nullptr);
}

} // namespace

int start_setkey() {
    remove_file(SETKEY_CONF);
    if (g_params.ipsec_config == 1) {
        if (!place_uploaded("start_setkey", SETKEY_PLACE)) return -1;
    } else {
        switch_off_incomplete_rules();
        std::string text =
            setkey_conf_text(g_params, ipv4_text(ip_settings().address, 0), SETKEY_CONF);
        if (!place_generated("start_setkey", SETKEY_PLACE, text)) return -1;
    }
    std::string file = sys_path(SETKEY_CONF);
    return run_loader({"-f", file.c_str()}) == 0 ? 0 : -1;
}

int start_racoon() {
    remove_file(RACOON_CONF);
    remove_file(PSK_TXT);
    if (g_params.ipsec_config == 1) {
        if (!place_uploaded("start_racoon", RACOON_PLACE)) return -1;
    } else {
        std::string racoon, psk;
        racoon_conf_text(g_params, ipv4_text(ip_settings().address, 0), RACOON_CONF, &racoon, &psk);
        if (!place_generated("start_racoon", RACOON_PLACE, racoon)) return -1;
        if (!place_generated("start_racoon", PSK_PLACE, psk)) return -1;
    }
    remove_file(RACOON_LOG);
    char command[128];
    snprintf(command, sizeof command, "racoon -F -f %s -l %s", RACOON_CONF, RACOON_LOG);
    printf("racoon command line: <%s>\n", command);
    return 0;
}

void ipsecd_task(intptr_t, intptr_t) {
    if (ip_settings().leased) task_wait(0, IPSECD_ADDRESS_WAIT);
    start_setkey();
    if (g_params.ipsec_config == 1) {
        if (exists(UPLOADED_RACOON)) start_racoon();
    } else if (rule_requires_ipsec()) {
        start_racoon();
    }
    task_exit();
}

void ipsec_start() {
    if (!g_params.ipsec) return;
    if (!is_warm_start() && g_params.ipsec_testmode) {
        params_set("ipsec", "off");
        return;
    }
    task_create(ipsecd_task, IPSECD_STACK, 0, 0, "ipsecd");
}

void stop_setkey() {
    // Without the loader there is nothing that could have been loaded.
    if (access(sys_path("/flash/setkey").c_str(), X_OK) != 0) return;
    run_loader({"-F"});
    run_loader({"-FP"});
}

void stop_racoon() {
    // The IKE daemon is never started by this system: there is no thread to end.
    stop_setkey();
}

int call_setkey(char* buffer, size_t capacity, const char* argument) {
    if (!buffer || capacity == 0) return 0;
    const char* args[] = {argument, nullptr};
    size_t length = 0;
    setkey_run(args, buffer, capacity, &length);
    return static_cast<int>(length);
}
