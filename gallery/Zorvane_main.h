// TwmVelmo, the gallery's web module: its settings, its two page producers,
// the action table that picks one of them, and the tag handlers that fill
// their templates.
#ifndef GALLERY_GALLERY_ZORVANE_MAIN_H_
#define GALLERY_GALLERY_ZORVANE_MAIN_H_

#include <cstdint>
#include <optional>
#include <string>

#include "gallery/navigation.h"
#include "gallery/page_producer.h"
#include "gallery/picture_folder.h"
#include "runtime/web_module.h"

namespace gallery {

class TwmVelmo : public TWebModule {
 public:
  // Sets up the action table ("/list" and "/page" answered by the list
  // producer, "/view" and every other path by the picture producer) and
  // the producers, then runs WebModuleCreate. `executable_path` is the
  // running program's full path. Throws when the settings file cannot be
  // opened.
  explicit TwmVelmo(std::string executable_path);

  TPageProducer PageProducerList;
  TPageProducer PageProducerPicture;

  // Settings, named after their keys in the settings file. Until
  // LoadSettings sets them, texts are empty and numbers 0.
  int32_t SmallX = 0;
  int32_t SmallY = 0;
  int32_t MainX = 0;
  int32_t MainY = 0;
  int32_t ImagesPage = 0;
  std::string AppPath;  // the executable's folder, ending in "/"
  std::string PicURLPath;
  std::string PicFilePath;
  int32_t PicsRow = 0;

  // OnCreate: loads the settings, then points the producers at
  // "listtemplate.html" and "picturetemplate.html" in AppPath. A settings
  // failure leaves before the producers get their files.
  void WebModuleCreate(TWebModule* Sender);

  // Fills the settings from the file beside the executable (its path with
  // the last three characters replaced by "ini"). Absent or bad numbers
  // fall back (1, but 0 for ImagesPage); only a settings file that cannot
  // be opened throws (EFOpenError), with AppPath already set. Always
  // returns true when it returns.
  bool LoadSettings();

  // The list page's body for `page` of the pictures in `folder`: the page
  // bar, then rows of PicsRow thumbnail cells; "<tr><td>No images
  // found</td></tr>" when the folder holds no picture. Throws EDivByZero
  // when ImagesPage is 0 and there are pictures, and EStringListError for a
  // page below 1 (with ImagesPage of 1 or more); nothing is returned then.
  std::string BuildImageTable(const std::string& folder, int32_t page);

  // Tag handlers of the two producers.
  void PageProducerListHTMLTag(TPageProducer& Sender, TTag Tag,
                               const std::string& TagString,
                               const Lines& TagParams, std::string& ReplaceText);
  void PageProducerPictureHTMLTag(TPageProducer& Sender, TTag Tag,
                                  const std::string& TagString,
                                  const Lines& TagParams,
                                  std::string& ReplaceText);

 private:
  // The pictures of PicFilePath (none when it is empty), read on the first
  // navigation tag of a request and kept for the others: a template
  // without them never reads the folder for them.
  PictureList& ListedPictures();
  // Where the requested picture stands in that list, found on first use;
  // nothing when PATH_INFO is not "/" and one listed name.
  const std::optional<PicturePlace>& RequestedPicturePlace();
  // The list page the request shows, as <#filelist> shows it.
  std::optional<ShownPage> RequestedListPage();

  void ListNavigationTag(std::string_view tag, std::string& replace_text);
  void PictureNavigationTag(std::string_view tag, std::string& replace_text);

  const std::string executable_path_;
  std::optional<PictureList> listed_;
  std::optional<std::optional<PicturePlace>> place_;
};

}  // namespace gallery

#endif  // GALLERY_GALLERY_ZORVANE_MAIN_H_
