#include "app/fastcgi_request_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <sys/uio.h>

namespace gallery {
namespace {

// Records handed to one writev: 64 full records are 4 MB in 128 pieces,
// well within IOV_MAX.
constexpr size_t kRecordsPerWrite = 64;
constexpr unsigned char kFastCgiVersion = 1;
constexpr unsigned char kFastCgiStdout = 6;

// Writes all of `pieces` with as few writev calls as the kernel allows,
// going on after a partial write, and after EINTR unless cut off. False
// when the connection fails or is cut off. Changes the pieces as it goes.
bool WriteAll(int fd, iovec* pieces, size_t count, bool (*cut_off)(const void*),
              const void* context) {
  while (count > 0) {
    const ssize_t written = ::writev(fd, pieces, static_cast<int>(count));
    if (written < 0) {
      if (errno == EINTR && !cut_off(context)) continue;
      return false;
    }
    if (written == 0) return false;  // no progress on a socket: a failure
    size_t left = static_cast<size_t>(written);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

bool WriteStdoutRecords(int fd, int request_id, std::string_view bytes,
                        bool (*cut_off)(const void* context), const void* context) {
  while (!bytes.empty()) {
    std::array<std::array<unsigned char, 8>, kRecordsPerWrite> headers;
    std::array<iovec, 2 * kRecordsPerWrite> pieces;
    size_t records = 0;
    size_t taken = 0;
    while (records < kRecordsPerWrite && taken < bytes.size()) {
      const size_t length = std::min(bytes.size() - taken, kRecordContentMost);
      headers[records] = {kFastCgiVersion,
                          kFastCgiStdout,
                          static_cast<unsigned char>((request_id >> 8) & 0xff),
                          static_cast<unsigned char>(request_id & 0xff),
                          static_cast<unsigned char>((length >> 8) & 0xff),
                          static_cast<unsigned char>(length & 0xff),
                          0,   // padding length
                          0};  // reserved
      pieces[2 * records] = {headers[records].data(), headers[records].size()};
      pieces[2 * records + 1] = {const_cast<char*>(bytes.data() + taken), length};
      taken += length;
      ++records;
    }
    if (!WriteAll(fd, pieces.data(), 2 * records, cut_off, context)) return false;
    bytes.remove_prefix(taken);
  }
  return true;
}

std::optional<std::string> FastCgiRequestSource::Variable(const std::string& name) const {
  const char* value = FCGX_GetParam(name.c_str(), request_.envp);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

ssize_t FastCgiRequestSource::ReadBody(char* buffer, size_t size) {
  const FastCgiClock::time_point stall = FastCgiClock::now() + kFastCgiBodyStallLimit;
  if (stall < answer_deadline_) limit_.Set(kBodyStallLimit, stall);
  const int n =
      FCGX_GetStr(buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)), request_.in);
  limit_.Set(kAnswerLimit, answer_deadline_);
  return n;  // 0 at the end of the body
}

void FastCgiResponseSink::Write(std::string_view bytes) {
  if (Failed()) return;
  if (bytes.size() >= kOwnRecordsFrom) {
    // What libfcgi holds goes first, so that the bytes keep their order.
    if (FCGX_FFlush(request_.out) != 0) return;
    const auto cut_off = [](const void* limit) {
      return static_cast<const TimeLimit*>(limit)->Hit() != kNoLimit;
    };
    if (!WriteStdoutRecords(request_.ipcFd, request_.requestId, bytes, cut_off, &limit_)) {
      own_write_failed_ = true;
    }
    return;
  }
  while (!bytes.empty() && !Failed()) {
    const size_t piece = std::min<size_t>(bytes.size(), INT_MAX);
    if (FCGX_PutStr(bytes.data(), static_cast<int>(piece), request_.out) < 0) return;
    bytes.remove_prefix(piece);
  }
}

void FastCgiResponseSink::WriteLogLine(std::string_view line) {
  if (Failed()) return;
  FCGX_PutStr(line.data(), static_cast<int>(std::min<size_t>(line.size(), INT_MAX)),
              request_.err);
}

bool FastCgiResponseSink::Failed() const {
  return own_write_failed_ || limit_.Hit() != kNoLimit || FCGX_GetError(request_.out) != 0 ||
         FCGX_GetError(request_.err) != 0;
}

void FinishRequest(FCGX_Request& request, const FastCgiResponseSink& sink, AfterAnswer after) {
  // The error stream's end first, as FCGX_Finish_r writes it: when that
  // write fails, the answer's end must not follow it.
  if (sink.Failed() || FCGX_FClose(request.err) != 0 || sink.Failed()) {
    FCGX_Free(&request, 1);
  } else if (after == AfterAnswer::kClose) {
    FCGX_FClose(request.out);
    FCGX_Free(&request, 1);
  } else {
    FCGX_Finish_r(&request);
  }
}

}  // namespace gallery
