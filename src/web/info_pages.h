// The info pages: service and diagnostics dumps reached by their URLs (a menu of their own),
// the file-system browser and the NAT form.
#pragma once
#include <cstddef>

struct HttpConnection;
struct TextOut;

// Serves info and info/tasks.html .. info/dir (not info/nat.html, info/rawparams.html).
int info_page(HttpConnection& connection);
// info/nat.html: the port-forwarding form to cgibin/configure.
int nat_page(HttpConnection& connection);
// "%s<A HREF=\"/%s\">%s</A>\n" with "<LI>" or nothing, the page name and the text.
int info_link(const HttpConnection& connection, char* destination, int page_id, const char* text,
              int list);
// Sections in HTML (mode 2); any other mode writes nothing.
int memory_section(char* destination, size_t capacity, int mode);
int product_params_section(char* destination, size_t capacity, int mode);
int params_section(char* destination, size_t capacity, int mode);

// The directories the browser lists (logical paths): "/" and every directory of the device's
// own folders, written without "." or ".." parts; every file it links is one the file page
// serves.
bool info_dir_allowed(const char* path);
// The browser's section for a directory (logical path, "/" when empty).
void info_dir_section(TextOut& out, const char* directory);
// ls-style mode text of a file mode ("drwxr-xr-x"), 10 characters and a NUL.
void file_mode_text(unsigned mode, char text[11]);

// Registers the generators of the info pages.
void info_pages_register();
