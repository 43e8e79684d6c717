// The FastCGI responder mode of gallery.cgi: one long-running process that
// answers request after request over the listening socket a process manager
// (spawn-fcgi, lighttpd's mod_fastcgi, Apache's mod_fcgid) hands it as
// standard input. Each request runs the very same request cycle as a CGI
// process, with its own request, response and web module, so the answers
// are the same to the byte.
#ifndef GALLERY_APP_FASTCGI_SERVER_H_
#define GALLERY_APP_FASTCGI_SERVER_H_

namespace gallery {

// True when standard input is a listening socket, which is how FastCGI
// process managers start a responder. A web server starting a CGI process
// gives it a pipe, a file or nothing there instead.
bool StartedAsFastCgiResponder() noexcept;

// Accepts and answers requests until the listening socket fails or closes.
// Returns the process exit status.
int ServeFastCgi();

}  // namespace gallery

#endif  // GALLERY_APP_FASTCGI_SERVER_H_
