// The embedded images (logos, signal images, flags, favicon) and the licence text pages.
#pragma once

struct HttpConnection;

// Image pages: the whole answer at connection.output and its length; 0 for an image without
// data (an empty answer); -1 when the page is not offered (the favicon of the partner brand),
// which the server answers with its not-found page.
int embedded_image_page(HttpConnection& connection);
// Licence pages: the text straight through the connection's Stream (no status line); 0.
int license_page(HttpConnection& connection);

// The blob name of the image a page shows in the current edition; null when it has none.
const char* embedded_image_name(int page_id);

// Registers the image and licence page generators in the page table.
void image_pages_register();
