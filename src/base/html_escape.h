// The HTML form of outside text (device IDs, printer status texts, USB strings, job names and
// senders): every page writes such text through these, so it can never open markup.
#pragma once
#include <cstddef>

struct TextOut;

// The entity standing for c in page text ("&amp;", "&lt;", "&gt;", "&quot;", "&#39;"), or null
// when c may appear as itself.
const char* html_entity(char c);
// Copies text into out (size bytes, always NUL-terminated) with the five special characters
// as entities; text that does not fit is cut before the first character or entity that would
// not fit whole. Returns out.
const char* html_escape(const char* text, char* out, size_t size);
// Appends the first `length` bytes of text (or fewer at a NUL) to out, escaped; like
// TextOut::put it fills the buffer with as much as fits (the page is cut there).
void html_escape_put(TextOut& out, const char* text, size_t length);
