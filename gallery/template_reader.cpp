/*
 * Hands a template to its scanner byte by byte from a fixed buffer: Peek refills when the scan
 * reaches kept_, and the bytes from there to filled_ wait for the next refill.
 */
#include "gallery/template_reader.h"

#include <algorithm>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/file_io.h"

namespace gallery {

ssize_t FdByteSource::Read(char* buffer, size_t size) {
  return ReadSome(fd_, buffer, size);
}

ssize_t StringByteSource::Read(char* buffer, size_t size) {
  size_t n = std::min(size, data_.size());
  std::memcpy(buffer, data_.data(), n);
  data_.remove_prefix(n);
  return static_cast<ssize_t>(n);
}

int TemplateReader::Peek() {
  if (ended_) return -1;
  if (pos_ == kept_) {
    Refill();
    if (kept_ == 0) {
      ended_ = true;
      return -1;
    }
  }
  unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
  if (c == 0) {
    // Set for good, so bytes after the NUL are never scanned.
    ended_ = true;
    return -1;
  }
  return c;
}

void TemplateReader::Refill() {
  // Counted before the move below overwrites these scanned bytes.
  line_ += std::count(buffer_, buffer_ + kept_, '\n');
  std::memmove(buffer_, buffer_ + kept_, filled_ - kept_);
  filled_ -= kept_;
  // A short read is not the end, so reading goes on until full, 0 or an error.
  while (filled_ < kBufferSize) {
    ssize_t n = source_.Read(buffer_ + filled_, kBufferSize - filled_);
    if (n <= 0) break;
    filled_ += static_cast<size_t>(n);
  }
  pos_ = 0;
  kept_ = filled_;
  if (filled_ < kBufferSize) return;  // the input ended: keep all of it
  // Buffer bytes 2 to 4095, counting from 1, are indices 1 to 4094.
  for (size_t i = kBufferSize - 2; i >= 1; --i) {
    // With the last line feed at index 4000, kept_ becomes 4001 and 95 bytes wait.
    if (buffer_[i] == '\n') {
      kept_ = i + 1;
      return;
    }
  }
  throw Exception(kEParserError,
                  "Line too long on line " + std::to_string(line_));
}

}  // namespace gallery
