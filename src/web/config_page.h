// The configuration pages: one description per page (its rows of settings, when each row
// shows, its buttons) and one renderer that writes any of them as a form to cgibin/configure.
#pragma once
#include <cstddef>

#include "ui/ui.h"

struct HttpConnection;
struct TextOut;

enum class RowKind {
    Text,     // INPUT with the stored value ("%d" in the name: the page's number)
    Password, // INPUT TYPE=PASSWORD showing "*****" when a value is stored
    Check,    // checkbox with the hidden "off" before a ticked box
    Select,   // SELECT of fixed options
    Custom,   // written by the row's own function
};

// One option of a select: the value sent and stored, and its label (a UI text or a literal).
struct RowOption {
    const char* value;
    UiText label;
    const char* literal;
};

struct ConfigRow;
struct ConfigPage;

// What a row is drawn for: the page's number (port, printer or entry; 1-based) and the
// connection the page answers.
struct RowContext {
    HttpConnection& connection;
    TextOut& out;
    const ConfigPage& page;
    int number;
};

struct ConfigRow {
    RowKind kind;
    UiText label;        // -1: the literal label
    const char* literal; // label text when label is -1 (may be null: no label cell)
    const char* param;   // parameter name; "%d" stands for the number
    int size = 0;        // INPUT SIZE
    int max = 0;         // INPUT MAXLENGTH
    const RowOption* options = nullptr;
    int option_count = 0;
    bool (*shown)(const RowContext&) = nullptr;  // null: always
    void (*custom)(const RowContext&) = nullptr; // the Custom row's writer
    const char* param2 = nullptr;                // a second column (recipient 2), or null
    bool per_port = false;       // one column per printer port, "%d" the port number
    const char* after = nullptr; // text behind the input (units)
    UiText after_ui = -1;        // a UI text behind the input, -1: none
};

struct ConfigPage {
    int first_id;
    int last_id;
    UiText title; // -1: the literal title
    const char* title_text;
    int (*number_of)(int page_id); // the page's number, null: 0
    const ConfigRow* rows;
    int row_count;
    bool post;      // carries a secret: METHOD=POST
    int back = 148; // form_footer's pages (148: none)
    int next = 148;
    int stay = 148;
    void (*extra)(const RowContext&, char* text, size_t size) = nullptr; // heading's extra text
    void (*before_table)(const RowContext&) = nullptr;
    void (*after_table)(const RowContext&) = nullptr; // inside the form, after the table
    bool own_table = false; // the general page's wide table instead of the usual one
    void (*ending)(const RowContext&) = nullptr; // replaces form_footer when set
};

// The descriptions in a fixed table (room for every page of the section).
struct ConfigPageList {
    ConfigPage pages[24];
    int count = 0;
    ConfigPage& add(const ConfigPage& page);
};
// A description with no buttons (148 each) and the given rows.
ConfigPage config_page_make(int first, int last, UiText title, const char* title_text,
                            const ConfigRow* rows, int count);
// Adds the mail, mail notification and SNMP trap pages.
void config_notification_pages(ConfigPageList& list);

// The description of a page id, or null.
const ConfigPage* config_page_for(int page_id);
// The page generator for every described page.
int config_page(HttpConnection& connection);

// Writers shared by the descriptions.
// The stored value of a parameter as the listing writes it (secrets "*****"); "" unknown.
const char* config_value(const char* name, char* text, size_t size);
// The parameter name with "%d" replaced by number.
const char* config_name(const char* pattern, int number, char* name, size_t size);
// One row by its kind.
void config_row(const RowContext& context, const ConfigRow& row);
// An INPUT of a parameter's value; a UI text label.
void config_input(const RowContext& context, const char* name, int size, int max, bool password);
void config_checkbox(const RowContext& context, const char* name);
const char* config_label(const ConfigRow& row);

// Registers the generator of every configuration page.
void config_pages_register();
