// Edition tests the pages choose their logos, menu entries and contact blocks by.
#pragma once

// 1 when edition bytes 2, 9, 10 and 11 are all clear.
int is_standard_edition();
// 1 for the products whose pages carry the project logos.
int is_logo_project();
