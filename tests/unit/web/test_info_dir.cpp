// The directory browser: mode texts, the directories it lists and the lines of a listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "../device_root.h"
#include "base/text_out.h"
#include "web/info_pages.h"

namespace {

std::string mode_text(unsigned mode) {
    // Ten characters, one for the type and nine for the permissions, plus the terminator.
    char text[11];
    file_mode_text(mode, text);
    return text;
}

// The special bits share the place of an execute bit: a small letter means that execute is set
// too, a capital that it is not. So 04755 gives "rws" for the owner but 04644 gives "rwS"; the
// sticky bit does the same for others, with 01777 ending in "t" and 01776 in "T".
TEST(InfoDir, ModeTexts) {
    struct Case {
        unsigned mode;
        const char* text;
    } cases[] = {
        {S_IFREG | 0644, "-rw-r--r--"},  {S_IFDIR | 0755, "drwxr-xr-x"},
        {S_IFLNK | 0777, "lrwxrwxrwx"},  {S_IFCHR | 0620, "crw--w----"},
        {S_IFBLK | 0660, "brw-rw----"},  {S_IFIFO | 0600, "prw-------"},
        {S_IFSOCK | 0755, "srwxr-xr-x"}, {S_IFREG | 04755, "-rwsr-xr-x"},
        {S_IFREG | 04644, "-rwSr--r--"}, {S_IFREG | 02755, "-rwxr-sr-x"},
        {S_IFREG | 02744, "-rwxr-Sr--"}, {S_IFDIR | 01777, "drwxrwxrwt"},
        {S_IFDIR | 01776, "drwxrwxrwT"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(mode_text(k.mode), k.text) << std::oct << k.mode;
}

TEST(InfoDir, ListedDirectories) {
    for (const char* yes :
         {"/", "/var", "/var/log", "/tmp", "/etc", "/etc/certs", "/flash", "/dev"})
        EXPECT_TRUE(info_dir_allowed(yes)) << yes;
    // A path is refused for how it is written, not only for where it leads: "/var/.." would end at
    // the listed root and "/var/log/" at a listed folder, yet neither passes. "/etcetera" shows
    // that a matching beginning is not enough; the name must end there or go on with a slash.
    for (const char* no : {"/var/..", "/var/../..", "/etc/./x", "/proc", "/usr", "/etcetera", "",
                           "var", "/var/log/", "//etc"})
        EXPECT_FALSE(info_dir_allowed(no)) << no;
}

// Lists folders of a temporary device root. path() turns a device path into the host path where a
// test puts its files, while the queries and the expected links keep the device path.
class InfoDirListing : public ::testing::Test, public TempDeviceRoot {
  protected:
    void SetUp() override { ASSERT_TRUE(make_root({"etc", "var/log", "tmp"})); }
    // The query is the part of the link after "dir?"; an empty one and "/" both mean the root. The
    // text is taken by out.length, within the limit of the buffer.
    std::string listing(const char* query) {
        TextOut out(buffer, sizeof buffer);
        info_dir_section(out, query);
        return std::string(buffer, out.length);
    }
    char buffer[16384];
};

TEST_F(InfoDirListing, RootHasNoParentAndLinksTheDeviceFolders) {
    std::string page = listing("");
    EXPECT_NE(page.find("<h3>/</h3>\n"), std::string::npos);
    EXPECT_EQ(page.find("parent directory"), std::string::npos);
    for (const char* folder : {"etc", "var", "tmp"})
        EXPECT_NE(page.find(std::string("<td><a href=\"dir?/") + folder + "\">" + folder +
                            "</a></td></tr>\n"),
                  std::string::npos)
            << folder;
    // Group and other permissions are left open, because the host's umask decides them for the
    // folders make_root() creates. Numbers and times are checked by form only, as they change from
    // run to run.
    std::regex row(
        R"(<tr><td>drwx[rwx-]{6}</td><td>\d+</td><td>\d+</td><td>\d+</td><td>)"
        R"([0-9a-f]{8} \d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d{4}</td><td><a href="dir\?/tmp">)");
    EXPECT_TRUE(std::regex_search(page, row)) << page;
}

// The root also holds folders no device path maps (devsim's sim and out, proc with the product
// data): each shows with its own attributes, unlinked, never as an error or the host's folder.
TEST_F(InfoDirListing, RootShowsItsOtherFoldersUnlinkedWithoutErrors) {
    for (const char* folder : {"/sim", "/out", "/proc"}) {
        std::filesystem::create_directories(path(folder));
        chmod(path(folder).c_str(), 0700); // the host's /proc is dr-xr-xr-x
    }
    std::string page = listing("/");
    EXPECT_EQ(page.find("<pre>"), std::string::npos) << page;
    // [^\n]* keeps the match within one row, so that the mode and the name are those of the same
    // folder.
    for (const char* folder : {"sim", "out", "proc"})
        EXPECT_TRUE(std::regex_search(
            page,
            std::regex(std::string(R"(<tr><td>drwx------</td>[^\n]*<td><font color="green">)") +
                       folder + "</font></td></tr>\n")))
            << folder << "\n"
            << page;
}

TEST_F(InfoDirListing, EtcShowsNamesModesAndSizesButLinksOnlyServedFiles) {
    std::string params = path("/etc/params.dat");
    std::ofstream(params) << std::string(8192, '\xff');
    // Sets the mode outright, so the umask has no say in the row expected below.
    chmod(params.c_str(), 0600);
    std::string page = listing("/etc");
    EXPECT_NE(page.find("<h3>/etc</h3>\n"), std::string::npos);
    EXPECT_NE(page.find("<tr><td><a href=\"dir?/\">&lt;parent directory&gt;</a></td></tr>\n"),
              std::string::npos);
    std::regex row(R"(<tr><td>-rw-------</td><td>\d+</td><td>\d+</td><td>8192</td><td>)"
                   R"([^<]*</td><td><font color="green">params.dat</font></td></tr>)");
    EXPECT_TRUE(std::regex_search(page, row)) << page;
    EXPECT_EQ(page.find("file?"), std::string::npos);
}

// A link needs both a served path and a suitable mode: "other" has the same mode as "messages" but
// stays green, and "messages" loses its link once its mode changes.
TEST_F(InfoDirListing, ServedFilesAreLinkedOthersGreen) {
    std::string messages = path("/var/log/messages");
    std::ofstream(messages) << "line\n";
    std::string other = path("/var/log/other");
    std::ofstream(other) << "not served\n";
    chmod(messages.c_str(), 0644);
    chmod(other.c_str(), 0644);
    std::string page = listing("/var/log");
    EXPECT_NE(page.find("<tr><td><a href=\"dir?/var\">&lt;parent directory&gt;</a></td></tr>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<td>-rw-r--r--</td>"), std::string::npos);
    EXPECT_NE(page.find("<td><a href=\"file?/var/log/messages\">messages</a></td></tr>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<td><font color=\"green\">other</font></td></tr>\n"), std::string::npos);
    // The test owns the file and can still read it with 0600, so the link must follow the
    // permissions of group and others, not whether the file can be opened here.
    chmod(messages.c_str(), 0600);
    page = listing("/var/log");
    EXPECT_NE(page.find("<td><font color=\"green\">messages</font></td></tr>\n"),
              std::string::npos);
}

TEST_F(InfoDirListing, PathsOutsideTheFoldersAndLinksAwayAreNotListed) {
    std::ofstream(path("/etc/params.dat")) << "passwd=x\n";
    // The link leads to a folder that may be listed under its own name. If it were followed,
    // params.dat would show up in the answer, which the loop checks for.
    ASSERT_EQ(symlink(path("/etc").c_str(), path("/tmp/away").c_str()), 0);
    char cwd_before[4096];
    ASSERT_NE(getcwd(cwd_before, sizeof cwd_before), nullptr);
    for (const char* query : {"/var/../etc", "/nowhere", "/proc", "/tmp/away", "/tmp/away/"}) {
        std::string page = listing(query);
        EXPECT_NE(page.find("not listed"), std::string::npos) << query;
        EXPECT_EQ(page.find("params.dat"), std::string::npos) << query;
    }
    // The link itself shows in its directory, without a link of the browser.
    std::string tmp = listing("/tmp");
    EXPECT_NE(tmp.find("<td><font color=\"green\">away</font></td>"), std::string::npos) << tmp;
    // A listing that succeeds, after the refused ones, so that the working directory is compared
    // after both kinds.
    listing("/etc");
    char cwd_after[4096];
    ASSERT_NE(getcwd(cwd_after, sizeof cwd_after), nullptr);
    EXPECT_STREQ(cwd_before, cwd_after);
}

} // namespace
