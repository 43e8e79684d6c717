// A FastCGI request's answer and its end, over a socket pair: one end is
// the worker's connection, handed to libfcgi as the workers hand theirs,
// the other a peer that reads all of the answer, or leaves in the middle of
// it, or whose connection a time limit shuts down in the middle of it.
#include "app/fastcgi_request_io.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace gallery {
namespace {

constexpr int kRequestId = 0x0102;
constexpr unsigned char kBeginRequest = 1, kEndRequest = 3, kParams = 4, kStdin = 5,
                        kStdout = 6;

std::string Record(unsigned char type, std::string_view content) {
  std::string record = {1, static_cast<char>(type), kRequestId >> 8, kRequestId & 0xff,
                        static_cast<char>(content.size() >> 8),
                        static_cast<char>(content.size() & 0xff), 0, 0};
  return record.append(content);
}

struct ParsedRecord {
  unsigned char type;
  int request_id;
  std::string content;
};

// The whole records at the start of `bytes`; what is left of a record cut
// short is dropped.
std::vector<ParsedRecord> WholeRecords(std::string_view bytes) {
  std::vector<ParsedRecord> records;
  while (bytes.size() >= 8) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const size_t length = size_t{byte(4)} << 8 | byte(5);
    const size_t whole = 8 + length + byte(6);
    if (bytes.size() < whole) break;
    records.push_back({byte(1), byte(2) << 8 | byte(3), std::string(bytes.substr(8, length))});
    bytes.remove_prefix(whole);
  }
  return records;
}

std::string ReadToEnd(int fd) {
  std::string received;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

// libfcgi, started as a worker starts it, without keeping the handlers it
// installs for SIGPIPE, SIGTERM and SIGUSR1 where none was set; SIGPIPE
// ignored meanwhile, as gallery.cgi ignores it.
class FastCgiRequestIo : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], nullptr, &saved_[i]);
    ASSERT_EQ(FCGX_Init(), 0);
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
    std::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override { ::sigaction(SIGPIPE, &saved_[0], nullptr); }

  // A request with FCGI_KEEP_CONN on a new socket pair, read by libfcgi
  // from the worker's end; returns the peer's end.
  int StartRequest(FCGX_Request& request) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const std::string params = "\x0e\x03REQUEST_METHODGET";
    const std::string asked = Record(kBeginRequest, std::string("\0\1\1\0\0\0\0\0", 8)) +
                              Record(kParams, params) + Record(kParams, "") +
                              Record(kStdin, "");
    EXPECT_EQ(::write(ends[1], asked.data(), asked.size()),
              static_cast<ssize_t>(asked.size()));
    EXPECT_EQ(FCGX_InitRequest(&request, -1, 0), 0);
    request.ipcFd = ends[0];
    request.keepConnection = 1;
    EXPECT_EQ(FCGX_Accept_r(&request), 0);
    return ends[1];
  }

  static constexpr std::array<int, 3> kSignals = {SIGPIPE, SIGTERM, SIGUSR1};
  std::array<struct sigaction, 3> saved_{};
};

TEST_F(FastCgiRequestIo, AFailedWriteEndsTheRequestAndClosesItsConnection) {
  const std::string header = "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n";
  // Far more than the socket pair holds: the worker is still writing when
  // the peer goes.
  std::string body(64 * kRecordContentMost + 1, 'x');
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
  const std::string answer = header + body;
  enum Peer { kReadsItAll, kLeaves, kIsCutOff, kIsSlow };
  struct Case {
    const char* what;
    Peer peer;
  } cases[] = {
      // First: what the others must be a start of.
      {"the peer reads all of the answer", kReadsItAll},
      {"the peer leaves mid-answer", kLeaves},
      {"a time limit shuts the connection down mid-answer", kIsCutOff},
      // A write that fails on a connection that still works: a
      // non-blocking one whose peer reads nothing until the write failed.
      {"a write fails, and the peer reads on", kIsSlow},
  };
  std::string whole;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FCGX_Request request;
    const int peer = StartRequest(request);
    const int connection = request.ipcFd;
    std::string received;
    std::thread reader([&] {
      if (c.peer == kIsSlow) return;
      if (c.peer != kReadsItAll) {
        // The first 64 KB, then gone.
        char buffer[65536];
        size_t got = 0;
        ssize_t n;
        while (got < sizeof buffer && (n = ::read(peer, buffer + got, sizeof buffer - got)) > 0) {
          got += static_cast<size_t>(n);
        }
        received.assign(buffer, got);
        if (c.peer == kLeaves) {
          ::close(peer);
          return;
        }
        ::shutdown(connection, SHUT_RDWR);  // as the time limit's handler does
      }
      received += ReadToEnd(peer);
      ::close(peer);
    });
    if (c.peer == kIsSlow) {
      ASSERT_EQ(::fcntl(connection, F_SETFL, O_NONBLOCK), 0);
    }
    FastCgiResponseSink sink(request);
    sink.Write(header);
    sink.Write(body);
    if (c.peer == kIsSlow) {
      // Room again on the connection, and the request sent whole.
      char buffer[65536];
      ssize_t n;
      while ((n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        received.append(buffer, static_cast<size_t>(n));
      }
      ::shutdown(peer, SHUT_WR);
    }
    sink.Write("and no more");
    FinishRequest(request, sink);
    const int kept = request.ipcFd;
    // A connection kept for the next request is closed here, so that the
    // peer reads to its end.
    if (kept >= 0) FCGX_Free(&request, 1);
    reader.join();
    if (c.peer == kIsSlow) {
      received += ReadToEnd(peer);
      ::close(peer);
    }

    const std::vector<ParsedRecord> records = WholeRecords(received);
    std::string stdout_bytes;
    for (const ParsedRecord& record : records) {
      EXPECT_EQ(record.request_id, kRequestId);
      if (record.type == kStdout) stdout_bytes += record.content;
    }
    ASSERT_FALSE(records.empty());
    if (c.peer == kReadsItAll) {
      EXPECT_FALSE(sink.Failed());
      EXPECT_EQ(stdout_bytes, answer + "and no more");
      // The stream's end, then FCGI_END_REQUEST; the connection kept.
      ASSERT_GE(records.size(), 2u);
      EXPECT_EQ(records[records.size() - 2].type, kStdout);
      EXPECT_EQ(records[records.size() - 2].content, "");
      EXPECT_EQ(records.back().type, kEndRequest);
      EXPECT_EQ(kept, connection);
      for (const ParsedRecord& record : records) {
        EXPECT_LE(record.content.size(), kRecordContentMost);
      }
      whole = received;
      continue;
    }
    EXPECT_TRUE(sink.Failed());
    // Only a start of the answer came, and nothing after it: no record of
    // the stream's end, no FCGI_END_REQUEST.
    EXPECT_LT(received.size(), whole.size());
    EXPECT_TRUE(received == whole.substr(0, received.size()))
        << "more than a start of the answer came";
    EXPECT_LT(stdout_bytes.size(), answer.size());
    for (const ParsedRecord& record : records) {
      EXPECT_EQ(record.type, kStdout);
      EXPECT_NE(record.content, "");
    }
    // The request is over and its connection closed, though the peer asked
    // to keep it.
    EXPECT_LT(kept, 0);
    EXPECT_EQ(::fcntl(connection, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
  }
}

}  // namespace
}  // namespace gallery
