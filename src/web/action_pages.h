// The "Actions" pages of the web interface: restart, default settings, the download area with
// firmware upload, dynamic update settings, file printing and parameter download, and the
// handlers of their forms (cgibin/restart, default, update, print_file, load_params,
// ipsec_files). Each generator writes its page at the connection's output area and returns
// its length.
#pragma once

struct HttpConnection;

int restart_page(HttpConnection& c);
int default_page(HttpConnection& c);
int download_area_page(HttpConnection& c);
int update1_page(HttpConnection& c);
int update2_page(HttpConnection& c);
int print_file_page(HttpConnection& c);
int load_params_page(HttpConnection& c);

int cgi_restart(HttpConnection& c);
int cgi_default(HttpConnection& c);
int cgi_update(HttpConnection& c);
int cgi_print_file(HttpConnection& c);
int cgi_load_params(HttpConnection& c);
int cgi_ipsec_files(HttpConnection& c);
// config/ipsec_files.html: the three IPsec files, each with its upload or delete form.
int ipsec_files_page(HttpConnection& c);

// Registers every generator above with the page table.
void action_pages_register();

// Sets the connection's cors_origin for cgibin/print_file from `loo_print_file`: "*" when it
// begins with '*', the request's origin when that is one whole entry of its blank- or
// comma-separated list, the list itself for a request without origin, otherwise nothing.
void print_file_cors(HttpConnection& c);

// The answer page of an upload whose data could not be stored: "Download error:" and the
// system error number, no refresh.
int upload_failure_page(HttpConnection& c, int error);
