// Reads a template through a 4096-byte buffer that is refilled with whole
// lines, the way the page producer has always read its templates. The
// buffer rule decides which templates fail with "Line too long", so it is
// kept exactly:
//
// A refill moves the bytes still waiting to the front and reads until the
// buffer is full or the input ends. When it is full, only the bytes up to
// the last line feed among buffer bytes 2 to 4095 (counting from 1) are
// handed to the scan; the rest wait for the next refill. With no line feed
// there, the refill throws EParserError "Line too long on line N", N being
// the line (counted by line feeds, from 1) in which the refill starts.
#ifndef GALLERY_GALLERY_TEMPLATE_READER_H_
#define GALLERY_GALLERY_TEMPLATE_READER_H_

#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace gallery {

// Where template bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes: the count, 0 at the end, -1 on error (taken as the
  // end).
  virtual ssize_t Read(char* buffer, size_t size) = 0;
};

class FdByteSource : public ByteSource {
 public:
  explicit FdByteSource(int fd) : fd_(fd) {}
  ssize_t Read(char* buffer, size_t size) override;

 private:
  int fd_;
};

class StringByteSource : public ByteSource {
 public:
  explicit StringByteSource(std::string_view data) : data_(data) {}
  ssize_t Read(char* buffer, size_t size) override;

 private:
  std::string_view data_;
};

class TemplateReader {
 public:
  static constexpr size_t kBufferSize = 4096;

  explicit TemplateReader(ByteSource& source) : source_(source) {}

  // The byte at the scan position (0 to 255), or -1 at the end of the
  // template: the end of the input or a NUL byte. May refill, and so throw
  // EParserError.
  int Peek();
  // Moves past the byte Peek() returned. Only valid after Peek() >= 0.
  void Advance() { ++pos_; }

 private:
  void Refill();

  ByteSource& source_;
  char buffer_[kBufferSize];
  size_t pos_ = 0;     // scan position
  size_t kept_ = 0;    // end of the whole lines handed to the scan
  size_t filled_ = 0;  // bytes in the buffer, waiting ones included
  long line_ = 1;      // line in which the next refill starts
  bool ended_ = false;
};

}  // namespace gallery

#endif  // GALLERY_GALLERY_TEMPLATE_READER_H_
