// Where a FastCGI worker waits: for a connection on the listening socket
// that every worker shares, and for the next request on a connection the
// peer keeps open. The workers accept connections themselves, rather than
// in libfcgi's FCGX_Accept_r, so that the request time limit holds from the
// moment a connection is taken and a stop signal ends the wait at once.
//
// The stop signals (SIGTERM, SIGINT) are blocked while a request is read
// and answered, so that they never break a read or write half-way; they are
// let in only while the worker waits here. A worker that is stopped ends
// once the request in hand is answered.
#ifndef GALLERY_APP_FASTCGI_LISTENER_H_
#define GALLERY_APP_FASTCGI_LISTENER_H_

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace gallery {

// Makes SIGTERM and SIGINT stop the worker, blocks them (a stop signal
// sent before is taken at the first wait), and returns the signal mask to
// wait under, which lets them in. A SIGINT ignored from the
// start stays ignored (see the supervisor). Once per worker, after
// FCGX_Init.
sigset_t BlockStopSignals();

// True once a stop signal came.
bool StopRequested();

// While it lives, the worker is idle on the kept connection `fd`, waiting
// for its next request: the stop signals are let in, and one shuts `fd`
// down so that the wait ends at once and the connection is closed.
class IdleOnKeptConnection {
 public:
  IdleOnKeptConnection(int fd, const sigset_t& waiting_mask);
  ~IdleOnKeptConnection();
  IdleOnKeptConnection(const IdleOnKeptConnection&) = delete;
  IdleOnKeptConnection& operator=(const IdleOnKeptConnection&) = delete;

 private:
  sigset_t blocked_;
};

// libfcgi's documented rule for FCGI_WEB_SERVER_ADDRS, which its own accept
// applies and which therefore applies here, where the workers accept. When
// the variable is set and not empty, an IPv4 peer must be at one of its
// comma-separated addresses, each read as inet_aton reads it (a blank
// before an address spoils it, one after does not). Peers on other sockets
// (Unix, IPv6) pass, as with libfcgi.
class PeerFilter {
 public:
  // Reads FCGI_WEB_SERVER_ADDRS from the environment.
  PeerFilter();
  bool Allows(const sockaddr_storage& peer) const;

 private:
  bool active_ = false;
  std::vector<in_addr_t> allowed_;
};

// Takes connections off the listening socket. The socket is non-blocking:
// all idle workers wake for a connection and only one gets it; the others
// see EAGAIN and wait again.
class Listener {
 public:
  static constexpr int kStopped = -1;
  static constexpr int kSocketGone = -2;

  Listener(int listening_fd, const sigset_t& waiting_mask);

  // The next connection from a peer the filter allows, with TCP_NODELAY
  // on a TCP socket; kStopped once a stop signal came, or kSocketGone when
  // the listening socket itself failed. A failure to accept for want of
  // descriptors or memory is waited out, with one line in the error log
  // when it starts and one when it ends.
  int Accept();

 private:
  void Pause();

  const int fd_;
  const sigset_t waiting_mask_;
  const PeerFilter filter_;
  bool failing_ = false;
};

}  // namespace gallery

#endif  // GALLERY_APP_FASTCGI_LISTENER_H_
