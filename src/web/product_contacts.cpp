// The product's contact data and links (fictitious placeholders of this build).
#include "web/product_contacts.h"

namespace {

// Holds one constant record of contact texts and links and hands out a reference to it, so callers
// read it in place and free nothing. The values meet the fields of ProductContacts by position
// alone: two swapped strings would still compile and show the wrong text. A field added to the
// struct needs its value at the same place here.
const ProductContacts CONTACTS = {
    "http://www.example.com/",
    "http://www.example.com/en/downloads/",
    "http://www.example.com/jp/downloads/",
    "http://www.example.com/intl/downloads/",
    "+49 421 555 0100",
    "+49 421 555 0199",
    "+49 421 555 0150",
    "support@example.com",
    "http://www.example.com/guarantee/",
    "http://www.example.com/support/",
    "http://www.example.com/sales/",
    "opensource@example.com",
    {"Qel Printing Systems Ltd.", "1 Example Road", "Exampleton", "http://www.example.org/qel/"},
    {
        {{"Halvern Europe B.V.", "Voorbeeldstraat 5", "1234 AB Voorbeeld"},
         "+31 20 555 0110",
         "info.emea@example.org",
         "http://emea.example.org/"},
        {{"Halvern America Inc.", "100 Sample Avenue", "Sampletown, CA 90000"},
         "+1 555 0120",
         "info.americas@example.org",
         "http://americas.example.org/"},
        {{"Halvern Asia Co.", "2-3 Rei Street", "Sample City"},
         "+81 3 555 0130",
         "info.asia@example.org",
         "http://asia.example.org/"},
    },
};

} // namespace

const ProductContacts& product_contacts() {
    return CONTACTS;
}
