// The generators of the status pages and their actions.
#include "web/page_table.h"
#include "web/status_pages.h"

// Ties six status pages and two actions, cgi_pop3now and cgi_clrhistory, to their page ids through
// page_generator_register. Each call passes the same id twice, and no page is produced here.
void status_pages_register() {
    page_generator_register(PAGE_STATUS_GENERAL, PAGE_STATUS_GENERAL, status_general_page);
    page_generator_register(PAGE_STATUS_PPORT, PAGE_STATUS_PPORT, status_pport_page);
    page_generator_register(PAGE_STATUS_BONJOUR, PAGE_STATUS_BONJOUR, status_bonjour_page);
    page_generator_register(PAGE_STATUS_MAIL, PAGE_STATUS_MAIL, status_mail_page);
    page_generator_register(PAGE_STATUS_JOBS, PAGE_STATUS_JOBS, status_jobs_page);
    page_generator_register(PAGE_STATUS_IPV6, PAGE_STATUS_IPV6, status_ipv6_page);
    page_generator_register(PAGE_CGI_POP3NOW, PAGE_CGI_POP3NOW, cgi_pop3now);
    page_generator_register(PAGE_CGI_CLRHISTORY, PAGE_CGI_CLRHISTORY, cgi_clrhistory);
}
