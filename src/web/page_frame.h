// The pieces every web page is built from: page URLs, the HTTP and HTML head, headings, form
// controls, the form footer, the language choice and the menu links.
//
// Writers put text at `destination` and return the number of bytes written. Those that take
// the connection never write past the end of its output area; the others take the capacity
// of the destination (NUL included). What does not fit is cut.
#pragma once
#include <cstddef>
#include <cstdint>

struct HttpConnection;
struct TextOut;

// A text as a "%s" of the formatter writes it ("(null)" for none), without the formatter.
void page_text_put(TextOut& out, const char* text);

// Bytes left in the connection's output area from destination (0 outside it).
size_t page_room(const HttpConnection& connection, const char* destination);

// The language code as written into URLs: the given one when it is two letters, else the
// current UI language's.
const char* page_language(const char* language);
// "/" + page name, with ".html" at its end replaced by "_" + language + ".html".
int page_url(const HttpConnection& connection, char* destination, int page_id,
             const char* language);
// Status line, headers and HTML head with the style sheet; a refresh to refresh_page unless it
// is the not-found page (148); the comment as an HTML comment when given; onload runs preCheck().
int page_header(const HttpConnection& connection, char* destination, int refresh_page,
                const char* comment, int onload);
// "</body></html>\r\n\r\n".
int page_footer(const HttpConnection& connection, char* destination);
// The whole frameset response at connection.output: menu, main frame with main_page, the
// copyright frame; returns its length.
int index_frameset_page(HttpConnection& connection, int main_page);

// Heading table: the two titles, "Print Server" with the address, and an extra text or null.
int html_page_heading(char* destination, size_t capacity, const char* left_title,
                      const char* right_title, const char* address, const char* extra);
// A checkbox whose clearing is stored: a hidden "off" precedes a ticked box.
int html_checkbox(char* destination, size_t capacity, const char* name, int on);
// The thirteen printer status bits as checkboxes, ticked by mask (negative: bit 15 set).
int html_status_checkboxes(char* destination, size_t capacity, const char* name, int16_t mask);
// One checkbox per entry in use of printer port `table`'s alert table (0-based; the entries
// come from the alert lists' status block, pages/status_blocks.h); port 0 gives no "pp<port>"
// prefix; ticked when the entry's number is in the comma-separated selected list.
int html_alert_checkboxes(char* destination, size_t capacity, int table, int port,
                          const char* suffix, const char* selected);
// A form with one submit button that opens page_id; name may be null.
int page_button_form(const HttpConnection& connection, char* destination, int page_id,
                     const char* label, const char* name);
// A form that loads the current page again.
int reload_button(const HttpConnection& connection, char* destination);
// Ends a configuration form and the page: save/continue buttons by next and stay, cancel,
// reload and back (148 means none for each).
int form_footer(const HttpConnection& connection, char* destination, int back_page, int next_page,
                int stay_page);
// The language choice: the flags image with one link area per UI language.
int language_flags(char* destination, size_t capacity, const char* alignment);

// A link into the main frame; the IPsec and protection pages go over HTTPS. language null
// links the page name without suffix.
int menu_link(const HttpConnection& connection, char* destination, int page_id, const char* text,
              int list, const char* language);
// A link that loads the whole frameset over HTTPS with page_id in its main frame.
int https_link(const HttpConnection& connection, char* destination, int page_id, const char* text,
               int list, const char* language);
