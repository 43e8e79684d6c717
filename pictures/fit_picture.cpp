#include "pictures/fit_picture.h"

#include <string>
#include <unistd.h>
#include <vips/vips.h>

#include "pictures/taken_date.h"

namespace gallery {

namespace {

// libvips' last error, on one line, and its error buffer emptied.
std::string LastError() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text.empty() ? "not an image" : text;
}

// Owns one reference of a libvips object.
template <typename T>
class Ref {
 public:
  explicit Ref(T* object = nullptr) : object_(object) {}
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return object_; }
  T** out() { return &object_; }

 private:
  T* object_;
};

}  // namespace

namespace {

void DropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

bool StartPictureLibrary(const char* program, std::string& reason) {
  // libvips' warnings (a damaged tile, an odd profile) are dropped: the
  // program's standard error is one line, which the gallery logs, and a
  // picture libvips cannot make ends in an error with its reason anyway.
  g_log_set_default_handler(DropMessage, nullptr);
  if (VIPS_INIT(program) != 0) {
    reason = LastError();
    return false;
  }
  vips_block_untrusted_set(TRUE);
  vips_cache_set_max(0);
  return true;
}

FitResult FitPicture(int picture, int width, int height, std::string_view writer,
                     DecodeBounds bounds) {
  FitResult result;
  // The header alone, from a source dropped before the pixels are read:
  // libvips reads pixels only when asked for them.
  {
    Ref<VipsSource> header_source(vips_source_new_from_descriptor(picture));
    Ref<VipsImage> header;
    if (header_source.get() != nullptr) {
      *header.out() = vips_image_new_from_source(header_source.get(), "", "access",
                                                 VIPS_ACCESS_SEQUENTIAL, nullptr);
    }
    if (header.get() == nullptr) {
      result.reason = LastError();
      return result;
    }
    const int claimed_width = vips_image_get_width(header.get());
    const int claimed_height = vips_image_get_height(header.get());
    const uint64_t pixels =
        static_cast<uint64_t>(claimed_width) * static_cast<uint64_t>(claimed_height);
    const std::string size = std::to_string(claimed_width) + "x" + std::to_string(claimed_height);
    if (pixels > bounds.pixels) {
      result.outcome = FitOutcome::kTooManyPixels;
      result.reason = size + " pixels, more than " + std::to_string(bounds.pixels);
      return result;
    }
    // Pixels and bands are both bounded (bands by the loaders), so the
    // product stays far inside 64 bits.
    const uint64_t decoded = pixels * static_cast<uint64_t>(vips_image_get_bands(header.get())) *
                             vips_format_sizeof(vips_image_get_format(header.get()));
    if (decoded > bounds.bytes) {
      result.outcome = FitOutcome::kTooManyPixels;
      result.reason = size + " pixels of " + std::to_string(decoded / pixels) +
                      " bytes each, more than " + std::to_string(bounds.bytes) + " bytes";
      return result;
    }
    result.taken_s = TakenDateOf(header.get());
  }
  // The descriptors libvips made share the file's offset with `picture`.
  if (::lseek(picture, 0, SEEK_SET) != 0) {
    result.reason = "cannot read it again from its start";
    return result;
  }
  // A truncated file fails rather than giving a picture grey
  // at its foot, which would be kept as if it were whole.
  Ref<VipsSource> source(vips_source_new_from_descriptor(picture));
  Ref<VipsImage> fitted;
  if (source.get() == nullptr ||
      vips_thumbnail_source(source.get(), fitted.out(), width, "height", height,
                            "size", VIPS_SIZE_DOWN, "option_string",
                            "fail_on=truncated", nullptr) != 0) {
    result.reason = LastError();
    return result;
  }
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_image_write_to_buffer(fitted.get(), std::string(writer).c_str(), &buffer,
                                 &length, nullptr) != 0) {
    result.reason = LastError();
    return result;
  }
  result.bytes.assign(static_cast<const char*>(buffer), length);
  g_free(buffer);
  result.outcome = FitOutcome::kMade;
  return result;
}

}  // namespace gallery
