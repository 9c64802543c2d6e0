// Generators of the frame pages (index frameset, menu) and the fixed pages (home, manuals,
// open source, copyright), and their registration in the page table.
#pragma once

struct HttpConnection;

// index.html: the frameset with home.html in the main frame, or page N for a query "mf=N".
int index_page(HttpConnection& connection);
int menu_page(HttpConnection& connection);
int home_page(HttpConnection& connection);
int manuals_page(HttpConnection& connection);
int opensrc_page(HttpConnection& connection);
int copyright_page(HttpConnection& connection);

// Registers the generators of index.html, links.html, home.html, manuals.html, opensrc.html
// and copyright.html.
void frame_pages_register();
