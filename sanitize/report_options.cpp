// Linked into every program of a GALLERY_SANITIZE build: where the
// sanitizers write what they find.
//
// Most runs of gallery.cgi in the tests are started by a web server, whose
// standard error ends up in a server log that no test reads, and a leak is
// only reported once the page has gone out, so the test sees a correct
// answer. Every report therefore goes to a file of its own in one folder
// (GALLERY_SANITIZER_REPORTS, fixed when the build is configured, open to
// every user since the servers run the program as www-data), and
// scripts/test fails when that folder is not empty after the tests.
// ASAN_OPTIONS and UBSAN_OPTIONS still override these defaults, for example
// log_path=stderr while debugging.
#ifndef GALLERY_SANITIZER_REPORTS
#error "GALLERY_SANITIZER_REPORTS must name the report folder"
#endif

// One file name for both: in a program with both sanitizers, whichever
// runtime starts last sets the path for all reports.
#define GALLERY_REPORT_OPTIONS \
  "log_path=" GALLERY_SANITIZER_REPORTS "/report:log_exe_name=1"

extern "C" {

__attribute__((used, visibility("default"))) const char*
__asan_default_options() {
  return GALLERY_REPORT_OPTIONS ":detect_leaks=1";
}

// gcc's UBSan runtime writes to standard error whatever log_path says; the
// report still ends the process with a non-zero status.
__attribute__((used, visibility("default"))) const char*
__ubsan_default_options() {
  return GALLERY_REPORT_OPTIONS ":print_stacktrace=1";
}

}  // extern "C"
