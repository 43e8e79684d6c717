// Running part of a test as a process that has used up its descriptors:
// what a busy server meets when a folder, a file or a connection cannot be
// opened for want of one.
#ifndef GALLERY_TESTS_SUPPORT_NO_DESCRIPTOR_LEFT_H_
#define GALLERY_TESTS_SUPPORT_NO_DESCRIPTOR_LEFT_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace gallery::testing {

// Runs `body` while this process may open no further descriptor: the limit
// is the lowest free one, so that every open, opendir and accept fails with
// EMFILE. The limit is put back however `body` ends. False, with `body`
// not run, when the limit could not be read or set.
template <typename Body>
[[nodiscard]] bool WithNoDescriptorLeft(Body&& body) {
  rlimit limits;
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return false;
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (lowest_free < 0) return false;
  ::close(lowest_free);
  const rlimit none_left = {static_cast<rlim_t>(lowest_free), limits.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &none_left) != 0) return false;
  struct PutBack {
    const rlimit& limits;
    ~PutBack() { ::setrlimit(RLIMIT_NOFILE, &limits); }
  } put_back{limits};
  body();
  return true;
}

}  // namespace gallery::testing

#endif  // GALLERY_TESTS_SUPPORT_NO_DESCRIPTOR_LEFT_H_
