// The line end of texts the running task writes: mail goes out with CR LF.
#pragma once

// "\r\n" while the running task writes its texts with CR LF (see below), else "\n".
const char* text_line_end();
// The running task's texts get CR LF line ends from now on (mail sets it for its own task).
void task_set_crlf_lines(bool on);
