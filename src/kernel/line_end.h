// The line end of texts the running task writes: mail goes out with CR LF.
#pragma once

// "\r\n" while the running task is "EMail", else "\n".
const char* text_line_end();
