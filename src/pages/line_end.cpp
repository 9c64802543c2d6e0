// The line end of the page texts: CR LF for the mail task, else LF.
#include "pages/pages.h"

#include "kernel/kernel.h"

const char* page_line_end() {
    int mail = task_find("EMail");
    return mail >= 0 && task_current_id() == mail ? "\r\n" : "\n";
}
