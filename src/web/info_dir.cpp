// info/dir: lists a directory of the device's own file system, each entry with its mode,
// owner, group, size, inode and time; directories it lists and files the file page serves are
// linked. It shows names and attributes, never contents; the working directory is never changed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/html_escape.h"
#include "base/text_out.h"
#include "platform/platform.h"
#include "web/http_server.h"
#include "web/info_pages.h"
#include "web/web_helpers.h"

namespace {

// The device's own folders: the browser lists them and every directory below them.
constexpr const char* INFO_DIRS[] = {"/dev", "/etc", "/var", "/tmp", "/flash"};

void put_escaped(TextOut& out, const char* text) {
    html_escape_put(out, text, strlen(text));
}

std::string child_path(const char* directory, const char* name) {
    std::string path = directory;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

std::string parent_of(const char* directory) {
    std::string path = directory;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

char type_letter(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFLNK:
        return 'l';
    case S_IFDIR:
        return 'd';
    case S_IFCHR:
        return 'c';
    case S_IFBLK:
        return 'b';
    case S_IFIFO:
        return 'p';
    case S_IFSOCK:
        return 's';
    default:
        return '-';
    }
}

bool below(const char* path, const char* folder) {
    size_t n = strlen(folder);
    return strncmp(path, folder, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// Whether every part of an absolute path is a name: no empty, "." or ".." parts.
bool plain_parts(const char* path) {
    for (const char* p = path; *p == '/';) {
        ++p;
        size_t n = strcspn(p, "/");
        if (n == 0 || (p[0] == '.' && (n == 1 || (n == 2 && p[1] == '.')))) return false;
        p += n;
    }
    return true;
}

// Whether the directory and every directory on the way to it is one (no symbolic link leads
// the listing elsewhere).
bool reached_without_links(const std::string& directory) {
    for (size_t at = directory.find('/', 1);; at = directory.find('/', at + 1)) {
        std::string part = directory.substr(0, at);
        struct stat st {};
        if (lstat(sys_path(part.c_str()).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (at == std::string::npos) return true;
    }
}

// A query that names a directory without "." or ".." parts and without a trailing slash.
std::string clean_directory(const char* query) {
    std::string path = query && query[0] ? query : "/";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// One entry of the listed directory; real_directory is where the listing was read, so every
// entry it holds is found there (the root's folders that no device path maps, too).
void put_row(TextOut& out, const char* directory, const char* real_directory, const char* name) {
    std::string logical = child_path(directory, name);
    std::string real = child_path(real_directory, name);
    struct stat st {};
    if (lstat(real.c_str(), &st) != 0) {
        out.text("<pre>lstat(\"");
        put_escaped(out, logical.c_str());
        out.put("\"): %s</pre>", strerror(errno));
        return;
    }
    char mode[11];
    file_mode_text(st.st_mode, mode);
    char when[32] = "";
    struct tm local {};
    time_t mtime = st.st_mtime;
    if (localtime_r(&mtime, &local)) strftime(when, sizeof when, "%Y-%m-%d %T%z", &local);
    out.put("<tr><td>%s</td><td>%d</td><td>%d</td><td>%ld</td><td>%08lx %s</td>", mode,
            static_cast<int>(st.st_uid), static_cast<int>(st.st_gid), static_cast<long>(st.st_size),
            static_cast<unsigned long>(st.st_ino), when);
    bool is_dir = S_ISDIR(st.st_mode);
    bool linked = is_dir ? info_dir_allowed(logical.c_str())
                         : S_ISREG(st.st_mode) && info_file_allowed(logical.c_str()) &&
                               file_is_servable(real.c_str(), nullptr) == 0;
    if (linked) {
        out.put("<td><a href=\"%s?", is_dir ? "dir" : "file");
        put_escaped(out, logical.c_str());
        out.text("\">");
        put_escaped(out, name);
        out.text("</a></td>");
    } else {
        out.text("<td><font color=\"green\">");
        put_escaped(out, name);
        out.text("</font></td>");
    }
    out.text("</tr>\n");
}

} // namespace

bool info_dir_allowed(const char* path) {
    if (strcmp(path, "/") == 0) return true;
    if (!plain_parts(path)) return false;
    for (const char* folder : INFO_DIRS)
        if (below(path, folder)) return true;
    return false;
}

void file_mode_text(unsigned mode, char text[11]) {
    text[0] = type_letter(mode);
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        text[1 + i] = (mode & (0400u >> i)) ? rwx[i] : '-';
    if (mode & S_ISUID) text[3] = (mode & S_IXUSR) ? 's' : 'S';
    if (mode & S_ISGID) text[6] = (mode & S_IXGRP) ? 's' : 'S';
    if (mode & S_ISVTX) text[9] = (mode & S_IXOTH) ? 't' : 'T';
    text[10] = '\0';
}

void info_dir_section(TextOut& out, const char* query) {
    std::string directory = clean_directory(query);
    out.text("<hr><h3>File System Info</h3>\n");
    if (!info_dir_allowed(directory.c_str()) ||
        (directory != "/" && !reached_without_links(directory))) {
        out.text("<pre>");
        put_escaped(out, directory.c_str());
        out.text(": not listed</pre>\n");
        return;
    }
    std::string real = sys_path(directory.c_str());
    struct dirent** entries = nullptr;
    int count = scandir(real.c_str(), &entries, nullptr, alphasort);
    if (count < 0) {
        out.text("<pre>scandir(\"");
        put_escaped(out, directory.c_str());
        out.put("\"): %s</pre>", strerror(errno));
        return;
    }
    out.text("<h3>");
    put_escaped(out, directory.c_str());
    out.text("</h3>\n");
    if (directory != "/") {
        out.text("<tr><td><a href=\"dir?");
        put_escaped(out, parent_of(directory.c_str()).c_str());
        out.text("\">&lt;parent directory&gt;</a></td></tr>\n");
    }
    out.text("<table><font face=\"courier\"><thead>\n"
             "<tr><td width=120></td><td width=40></td><td width=40></td><td width=80></td>"
             "<td width=220></td><td width=250></td></tr>\n</thead><tbody>\n");
    for (int i = 0; i < count; ++i) {
        const char* name = entries[i]->d_name;
        bool dots = strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
        if (!dots) put_row(out, directory.c_str(), real.c_str(), name);
        free(entries[i]);
    }
    free(entries);
    out.text("\n</tbody></font></table>\n");
}
