#include "app/fastcgi_request_io.h"

#include <algorithm>
#include <climits>

namespace gallery {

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
  return limit_.Hit() != kNoLimit || FCGX_GetError(request_.out) != 0 ||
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
