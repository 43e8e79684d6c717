// Where a FastCGI worker waits for its next request: on the connection the
// peer keeps open, or for a new connection on the listening socket that
// every worker shares. libfcgi does the protocol's part of it in
// FCGX_Accept_r: it accepts (with its FCGI_WEB_SERVER_ADDRS rule and
// TCP_NODELAY), reads the request's records, keeps or closes the
// connection as the peer asked. Ours are the waits around it: the request
// time limit over the whole call, the stop signals, and what a failure to
// accept means.
//
// The stop signals (SIGTERM, SIGINT) are blocked while a request is
// answered, so that they never break a write half-way; they are let in
// only while the worker waits here, and one ends the wait at once. A
// worker that is stopped ends once the request in hand is answered; a
// request whose records are still coming when the stop signal comes is not
// in hand yet, and its connection is closed.
#ifndef GALLERY_APP_FASTCGI_LISTENER_H_
#define GALLERY_APP_FASTCGI_LISTENER_H_

#include <csignal>
#include <fcgiapp.h>

#include "app/fastcgi_limits.h"

namespace gallery {

// Makes SIGTERM and SIGINT stop the worker, blocks them (a stop signal
// sent before is taken at the first wait), and returns the signal mask to
// wait under, which lets them in. A SIGINT ignored from the start stays
// ignored (see the supervisor). Once per worker, after FCGX_Init.
sigset_t BlockStopSignals();

// Tells libfcgi, before FCGX_Init, to leave a Unix-socket connection that
// brings nothing to the request time limit. Its accept otherwise waits up
// to 2 s for a first byte and then drops the connection without a word.
void LeaveQuietConnectionsToTheRequestLimit();

// Takes each request off the listening socket, whose descriptor must be
// non-blocking: all idle workers wake for a connection and only one gets
// it; the others see EAGAIN and wait again.
//
// libfcgi accepts on a copy of the listening socket of this worker's own.
// Once a time limit has cut a connection off or a stop signal came, that
// copy is turned into a socket that accepts nothing until the worker is
// back here: libfcgi, having dropped a connection, accepts the next one
// within the same call, and that one would otherwise start with the
// limit already passed, or be dropped in turn by the stop.
class Listener {
 public:
  enum class Next { kRequest, kStopped, kSocketGone };

  Listener(int listening_fd, const sigset_t& waiting_mask);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // False when the copies could not be made.
  bool Ready() const { return accept_fd_ >= 0; }
  // The descriptor to give FCGX_InitRequest.
  int accept_fd() const { return accept_fd_; }

  // For InstallTimeLimitHandler: makes libfcgi's next accept fail at once.
  // Async-signal-safe.
  static void StopAccepting() noexcept;

  // Reads the next request into `request` (set up with accept_fd()) under
  // the request time limit, which runs from the call on: kRequest with the
  // limit cleared, kStopped once a stop signal came, or kSocketGone when the
  // listening socket itself failed. A connection cut off by the limit is
  // closed, with its line in the error log, and the wait goes on. A failure
  // to accept for want of descriptors or memory is waited out, with one
  // line in the error log when it starts and one when it ends.
  Next NextRequest(FCGX_Request& request, TimeLimit& limit);

 private:
  // FCGX_Accept_r with the stop signals let in; 1 when a stop signal came
  // first and it was not called.
  int AcceptLettingStopsIn(FCGX_Request& request);
  void ResumeAccepting();
  // Until the listening socket has a connection; false when it is gone.
  bool WaitForConnection();
  void Pause();
  void Recovered();

  const int listening_fd_;
  const sigset_t waiting_mask_;
  int accept_fd_ = -1;
  bool failing_ = false;
};

}  // namespace gallery

#endif  // GALLERY_APP_FASTCGI_LISTENER_H_
