// A FastCGI request's answer and its end, over a Unix socket: libfcgi
// accepts the connection and reads the request as a worker's does, and the
// peer reads all of the answer, or leaves in the middle of it, or stops
// reading until a time limit cuts the connection off in the middle of it.
#include "app/fastcgi_request_io.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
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
// ignored meanwhile, as gallery.cgi ignores it; the time limits' SIGALRM
// handler as a worker installs it.
class FastCgiRequestIo : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], nullptr, &saved_[i]);
    ASSERT_EQ(FCGX_Init(), 0);
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    InstallTimeLimitHandler(nullptr);
    // A listening socket of an abstract name, non-blocking as a worker's.
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listening_, 0);
    const std::string name = "gallery-request-io-" + std::to_string(::getpid());
    address_.sun_family = AF_UNIX;
    name.copy(address_.sun_path + 1, name.size());
    address_length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(listening_, reinterpret_cast<sockaddr*>(&address_), address_length_), 0);
    ASSERT_EQ(::listen(listening_, 4), 0);
  }
  void TearDown() override {
    TimeLimit().Clear();
    ::close(listening_);
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
  }

  // The bytes of a request with FCGI_KEEP_CONN.
  static std::string Asked() {
    const std::string params = "\x0e\x03REQUEST_METHODGET";
    return Record(kBeginRequest, std::string("\0\1\1\0\0\0\0\0", 8)) +
           Record(kParams, params) + Record(kParams, "") + Record(kStdin, "");
  }

  // A request on a new connection, read by libfcgi as a worker's; returns
  // the peer's end.
  int StartRequest(FCGX_Request& request) {
    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address_), address_length_), 0);
    const std::string asked = Asked();
    EXPECT_EQ(::write(peer, asked.data(), asked.size()), static_cast<ssize_t>(asked.size()));
    EXPECT_EQ(FCGX_InitRequest(&request, listening_, 0), 0);
    EXPECT_EQ(FCGX_Accept_r(&request), 0);
    return peer;
  }

  static constexpr std::array<int, 4> kSignals = {SIGPIPE, SIGTERM, SIGUSR1, SIGALRM};
  std::array<struct sigaction, 4> saved_{};
  int listening_ = -1;
  sockaddr_un address_{};
  socklen_t address_length_ = 0;
};

TEST_F(FastCgiRequestIo, AFailedWriteEndsTheRequestAndClosesItsConnection) {
  const std::string header = "Status: 200 OK\r\nContent-Type: text/html\r\n\r\n";
  // Far more than the socket holds: the worker is still writing when the
  // peer goes or stops reading.
  std::string body(4 << 20, 'x');
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
  const std::string answer = header + body;
  enum Peer { kReadsItAll, kLeaves, kIsCutOff };
  struct Case {
    const char* what;
    Peer peer;
  } cases[] = {
      // First: what the others must be a start of.
      {"the peer reads all of the answer", kReadsItAll},
      {"the peer leaves mid-answer", kLeaves},
      // The connection still works: what was sent of a record cut short
      // must not be followed by anything.
      {"the peer stops reading, and a time limit cuts it off mid-answer", kIsCutOff},
  };
  std::string whole;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FCGX_Request request;
    const int peer = StartRequest(request);
    enum Stage { kWriting, kWriteFailed, kRoomAgain, kFinished };
    std::atomic<int> stage = kWriting;
    std::string received;
    std::thread reader([&] {
      if (c.peer != kReadsItAll) {
        // The first 64 KB, then gone, or nothing more until the request
        // is over.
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
        // Once the write has failed, all that was sent, so that the
        // connection has room again for whatever else might be written.
        while (stage < kWriteFailed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while ((n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
          received.append(buffer, static_cast<size_t>(n));
        }
        stage = kRoomAgain;
        while (stage < kFinished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      received += ReadToEnd(peer);
      ::close(peer);
    });
    TimeLimit limit;
    if (c.peer == kIsCutOff) {
      limit.Set(kAnswerLimit, FastCgiClock::now() + std::chrono::milliseconds(300));
    }
    FastCgiResponseSink sink(request, limit);
    sink.Write(header);
    sink.Write(body);
    if (c.peer == kIsCutOff) {
      stage = kWriteFailed;
      while (stage < kRoomAgain) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sink.Write("and no more");
    const bool failed = sink.Failed();
    FinishRequest(request, sink, AfterAnswer::kAsThePeerAsked);
    limit.Clear();
    const LimitKind hit = limit.TakeHit();
    int next = 0;
    if (c.peer == kReadsItAll) {
      // Kept, as the peer asked: its next request is read from it, where
      // libfcgi would otherwise find no connection to accept (EAGAIN).
      const std::string asked = Asked();
      EXPECT_EQ(::write(peer, asked.data(), asked.size()), static_cast<ssize_t>(asked.size()));
      next = FCGX_Accept_r(&request);
    }
    // The peer reads to the end once the connection is closed.
    FCGX_Free(&request, 1);
    stage = kFinished;
    reader.join();

    const std::vector<ParsedRecord> records = WholeRecords(received);
    std::string stdout_bytes;
    for (const ParsedRecord& record : records) {
      EXPECT_EQ(record.request_id, kRequestId);
      if (record.type == kStdout) stdout_bytes += record.content;
    }
    ASSERT_FALSE(records.empty());
    if (c.peer == kReadsItAll) {
      EXPECT_FALSE(failed);
      EXPECT_EQ(hit, kNoLimit);
      EXPECT_EQ(stdout_bytes, answer + "and no more");
      // The stream's end, then FCGI_END_REQUEST; the connection kept.
      ASSERT_GE(records.size(), 2u);
      EXPECT_EQ(records[records.size() - 2].type, kStdout);
      EXPECT_EQ(records[records.size() - 2].content, "");
      EXPECT_EQ(records.back().type, kEndRequest);
      EXPECT_EQ(next, 0);
      whole = received;
      continue;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(hit, c.peer == kIsCutOff ? kAnswerLimit : kNoLimit);
    // Only a start of the answer came, and nothing after it: no record of
    // the stream's end, no FCGI_END_REQUEST, no record sent again.
    EXPECT_LT(received.size(), whole.size());
    EXPECT_TRUE(received == whole.substr(0, received.size()))
        << "more than a start of the answer came";
    EXPECT_LT(stdout_bytes.size(), answer.size());
    for (const ParsedRecord& record : records) {
      EXPECT_EQ(record.type, kStdout);
      EXPECT_NE(record.content, "");
    }
  }
}

}  // namespace
}  // namespace gallery
