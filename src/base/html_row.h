// Table heading row of fixed column widths for the HTML status sections.
#pragma once

// "<TR>", one "<TH WIDTH=%d>" per width of a list ended by 0, "</TR>"; returns the length,
// 0 when no list is given.
int html_th_row(char* destination, const int* widths);
