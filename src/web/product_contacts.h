// Contact data, postal addresses and web links that the menu and the fixed pages show: the
// maker's and the edition customers' product data, kept together in product_contacts.cpp.
#pragma once

struct RegionalOffice {
    const char* office[3]; // firm, street, town
    const char* phone;
    const char* email;
    const char* web;
};

struct ProductContacts {
    const char* maker_web;      // the maker's web site (menu logo, contact block)
    const char* download_en;    // manuals and downloads, English
    const char* download_jp;    // manuals and downloads, Japanese
    const char* download_other; // manuals and downloads, every other language
    const char* phone;
    const char* fax;
    const char* support_phone;
    const char* email;
    const char* guarantee_url;  // free guarantee extension
    const char* support_url;    // support contacts and information
    const char* sales_url;      // sales contacts and information
    const char* source_email;   // where source code of the open-source parts is requested
    const char* qel_contact[4]; // the Qel edition customer: firm, street, town, web
    RegionalOffice halvern[3];  // the Halvern edition: EMEA, the Americas, Japan and Asia
};

const ProductContacts& product_contacts();
