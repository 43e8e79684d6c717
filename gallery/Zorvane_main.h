// TwmVelmo, the gallery's web module: its settings, its two page producers,
// the action table that picks one of them, and the tag handlers that fill
// their templates.
#ifndef GALLERY_GALLERY_ZORVANE_MAIN_H_
#define GALLERY_GALLERY_ZORVANE_MAIN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "gallery/image_table.h"
#include "gallery/links.h"
#include "gallery/list_rules.h"
#include "gallery/navigation.h"
#include "gallery/page_producer.h"
#include "gallery/picture_folder.h"
#include "gallery/settings.h"
#include "gallery/site_reader.h"
#include "runtime/web_module.h"

namespace gallery {

// The two templates a page is made from.
enum class PageTemplate { kList, kPicture };

// The settings (gallery/settings.h) are members, named after their keys.
class TwmVelmo : public TWebModule, public SiteSettings {
 public:
  // Sets up the action table ("/list" and "/page" answered by the list
  // producer, "/view" and every other path by the picture producer) and
  // the producers, then runs WebModuleCreate. With Albums=1, paths that
  // start "/list/" or "/page/" are album list pages, answered by the list
  // producer too. With Thumbnails=make, paths that start "/thumbnail/" and
  // "/thumbnail2x/" (and with PreviewSize "/preview/") are the made-picture
  // actions, which have no producer: the request cycle answers them
  // (app/made_picture_answer.h). `executable_path` is the
  // running program's full path; every file the module reads, it reads
  // through `reader`, which must outlive it. Throws when the settings file
  // cannot be opened.
  TwmVelmo(std::string executable_path, SiteReader& reader);
  // The same, reading everything afresh through a DirectReader of its own.
  explicit TwmVelmo(std::string executable_path);

  TPageProducer PageProducerList;
  TPageProducer PageProducerPicture;

  std::string AppPath;  // the executable's folder, ending in "/"
  ImageTableLayout Layout() const {
    return {ImagesPage, PicsRow, SmallX, SmallY, ThumbnailsMake};
  }

  // What this request's page is built from (the request cycle makes the
  // validators from it, and a worker keeps the answer against it).
  const ReadRecord& Record() noexcept { return reader_.record(); }

  // OnCreate: loads the settings, then points the producers at
  // "listtemplate.html" and "picturetemplate.html" in AppPath. A settings
  // failure leaves before the producers get their files.
  void WebModuleCreate(TWebModule* Sender);

  // Fills the settings from the file beside the executable (its path with
  // the last three characters replaced by "ini") by ReadSettings: absent
  // or bad values fall back to their defaults. Only a settings file that
  // cannot be opened throws (EFOpenError), with AppPath already set.
  // Always returns true when it returns.
  bool LoadSettings();

  // The list page's body for `page` of the pictures in `folder`: the page
  // bar, then rows of PicsRow thumbnail cells; "<tr><td>No images
  // found</td></tr>" when the folder holds no picture. Throws EDivByZero
  // when ImagesPage is 0 and there are pictures, and EStringListError for a
  // page below 1 (with ImagesPage of 1 or more); nothing is returned then.
  std::string BuildImageTable(const std::string& folder, int32_t page);

  // True when a tag handler of template `which` answers to `name` (ASCII
  // letter case ignored); every other tag vanishes from that template's
  // page. From the table of tags in gallery/tag_handlers.cpp.
  static bool KnowsTag(PageTemplate which, std::string_view name);
  // The tags that the site check asks after by name: the list template's
  // table, its links to the albums, and its page of thumbnails.
  static constexpr std::string_view kFileListTag = "filelist";
  static constexpr std::string_view kAlbumsTag = "albums";
  static constexpr std::string_view kThumbnailsTag = "thumbnails";

  // True, with NotFound=404, when the page `action`'s producer made shows
  // nothing of the name asked for: a picture page whose picture is not
  // shown (the page of "Invalid Picture Name"), a list page of an album
  // that is not there. What it reads is recorded, as the status is part
  // of the answer.
  bool FoundNothing(const TWebActionItem& action) override;

  // Tag handlers of the two producers: each fills the tag by the table.
  void PageProducerListHTMLTag(TPageProducer& Sender, TTag Tag,
                               const std::string& TagString,
                               const Lines& TagParams, std::string& ReplaceText);
  void PageProducerPictureHTMLTag(TPageProducer& Sender, TTag Tag,
                                  const std::string& TagString,
                                  const Lines& TagParams,
                                  std::string& ReplaceText);

 private:
  // What the request asks for (gallery/requested.cpp), found on first use
  // and kept for the other tags of its page.
  //
  // The page number the visitor asked for in the query field `field_name`
  // (`p` for the pictures, kAlbumCardPageField for the album cards), by
  // the number rule; nothing when the field is missing or no number, or
  // when the query string cannot be decoded, which a visitor can always
  // cause and which only means that no page was asked for.
  std::optional<int32_t> RequestedPage(std::string_view field_name = "p");
  // The pictures of the requested album, read on the first navigation tag
  // of a request and kept for the others: a template without them never
  // reads the folder for them. A list without a picture says why in the
  // log when its folder cannot be listed (LogUnlistedFolder).
  PictureList& ListedPictures();
  // The classic tags' log lines, written once per page whichever tags show
  // what the folder holds: the list page's `folder`, which shows no
  // picture, when it cannot be listed (LogIfUnlisted), and the picture
  // folder, when a picture page shows no picture, when it cannot be used.
  // Nothing for a folder that is not set. A `folder` whose read failed
  // (`error`, FolderContents::error) is logged with the read's reason
  // whatever was looked at before, unless the page has a line already.
  void LogUnlistedFolder(const std::string& folder, int error = 0);
  void LogUnusablePictureFolder(const std::string& folder = {}, int error = 0);
  // The album a list page shows: its path ("" for the top) and its folder
  // on disk, empty when the album does not exist or cannot be one (no
  // folder is set, a path that leaves the picture folder, names a file or
  // a "thumbnails" folder): the page then shows no pictures.
  struct ShownAlbum {
    std::string path;
    std::string folder;
    // The album is there: the top always, an album when its folder is.
    bool found = false;
  };
  const ShownAlbum& RequestedAlbum();
  // The album of the requested picture ("" for the top), when PATH_INFO is
  // "/", the album path and "/" (with Albums=1 only), and one name.
  std::optional<std::string> RequestedPictureAlbum();
  // What `folder` holds by the list settings, read on first use and kept
  // for the other tags of the request (an empty folder text holds none).
  // Records the folder and its thumbnails folder as sources.
  FolderContents& ListedIn(const std::string& folder);
  // The caption's PATH_INFO for a picture's: its last three characters
  // replaced by "html" (beach.jpg gives beach.html), or with a PicTypes
  // line everything after the name's last "." (beach.jpeg gives beach.html
  // too).
  std::string CaptionPathOf(const std::string& path_info) const;
  // The file PATH_INFO names in the picture folder (SiteReader::FileInside),
  // or nothing; records the path as a source.
  std::optional<std::string> PictureShown(const std::string& path_info);
  // Where the requested picture stands in its album's list, found on first
  // use; nothing when PATH_INFO is not as RequestedPictureAlbum needs or
  // the name is not listed.
  const std::optional<PicturePlace>& RequestedPicturePlace();
  // The list page the request shows, as <#filelist> shows it, and the
  // links of its album; nothing when there are no pages (ShowPage).
  struct ListPageShown {
    ShownPage shown;
    SiteLinks links;
  };
  std::optional<ListPageShown> RequestedListPage();

  // A tag's handler: fills `replace_text`, which starts empty, for this
  // request; what it leaves there takes the tag's place.
  using TagHandler = void (TwmVelmo::*)(std::string& replace_text);
  // The handler of template `which` for the tag `name`, from the table of
  // tags; nullptr when that template does not know the tag.
  static TagHandler HandlerOf(PageTemplate which, std::string_view name);
  // Runs the handler, which may read the tag's parameter items (`params`)
  // through TagParameter while it runs.
  void FillTag(PageTemplate which, std::string_view name, const Lines& params,
               std::string& replace_text);
  // The value of the parameter item `name`=value (name in any letter
  // case) of the tag being filled, the first such item; nothing when the
  // tag has none.
  std::optional<std::string_view> TagParameter(std::string_view name) const;
  // True for the gallery's own address with Home=list: no PATH_INFO, or
  // "/" alone.
  bool IsHome(std::string_view path_info) const;
  // The name <#albumname> shows for the album `path` ("" for the top): the
  // last segment of the path, or at the top the Title line.
  std::string_view AlbumNameOf(std::string_view path) const;
  // Appends `name` HTML-escaped, or, when it is empty, the tag's `else`
  // parameter as written (the template's own HTML), if it has one.
  void AppendNameOrElse(std::string& replace_text, std::string_view name) const;

  // The handlers, one for each tag and template; the table says which.
  // <#filelist>: the banner, then the classic table (BuildImageTable).
  void FileListTag(std::string& replace_text);
  // <#picture>: the banner, then the picture's <img> or "Invalid Picture
  // Name".
  void PictureTag(std::string& replace_text);
  // <#extratext>: the picture's caption file, its lines joined by CR LF.
  void ExtraTextTag(std::string& replace_text);
  // <#mainlist>: the way back to the list page of the picture's album.
  void MainListTag(std::string& replace_text);
  void BannerTag(std::string& replace_text);
  void ListCountTag(std::string& replace_text);
  void PictureCountTag(std::string& replace_text);
  void PageTag(std::string& replace_text);
  void PageCountTag(std::string& replace_text);
  void PrevPageTag(std::string& replace_text);
  void NextPageTag(std::string& replace_text);
  void PageBarTag(std::string& replace_text);
  void ThumbnailsTag(std::string& replace_text);
  void NameTag(std::string& replace_text);
  void PictureUrlTag(std::string& replace_text);
  // <#image>: the picture's <img>, its address as <#pictureurl>'s and its
  // name as <#name>'s for alt text; nothing when the picture is not shown,
  // so that a page for an unknown name carries no <img src="">.
  void ImageTag(std::string& replace_text);
  // With previews on (Thumbnails=make and a PreviewSize), the address of
  // the preview of the picture PATH_INFO names, for a quoted attribute:
  // its kept file when fresh (HasFreshMadePicture), else the preview
  // action. Nothing with previews off, or for a picture the list does not
  // hold (RequestedPicturePlace), which the action would not answer.
  std::optional<std::string> PreviewAddress();
  // <#preview>: the preview's <img>, alt text as <#image>'s; <#image>'s
  // bytes when there is no PreviewAddress.
  void PreviewTag(std::string& replace_text);
  // <#previewurl>: the PreviewAddress alone, or else <#pictureurl>'s.
  void PreviewUrlTag(std::string& replace_text);
  // The picture's name as <#name> shows it, from an accepted PATH_INFO.
  std::string_view ShownName(std::string_view path_info) const;
  void PrevTag(std::string& replace_text);
  void NextTag(std::string& replace_text);
  // <#prev> (`prev`) or <#next>: the picture page of the picture before or
  // after this one in its album's list.
  void NeighbourTag(bool prev, std::string& replace_text);
  void IndexTag(std::string& replace_text);
  void AlbumsTag(std::string& replace_text);
  void ListAlbumPathTag(std::string& replace_text);
  void PictureAlbumPathTag(std::string& replace_text);
  // <#title>: the picture's name without its folders and its type suffix
  // ("Tram 28" for "/2024/Tram 28.jpg"), when the picture is shown.
  void TitleTag(std::string& replace_text);
  // <#albumname>: the shown album's own name (list page), or that of the
  // shown picture's album (picture page).
  void ListAlbumNameTag(std::string& replace_text);
  void PictureAlbumNameTag(std::string& replace_text);

  // The constructors' common part.
  void Create();

  const std::string executable_path_;
  // Declared before the reader it may stand for.
  std::unique_ptr<DirectReader> own_reader_;
  SiteReader& reader_;
  std::optional<ShownAlbum> album_;
  std::map<std::string, std::shared_ptr<FolderContents>> listed_;
  // The cover of each album folder, found on first use and kept for the
  // other <#albums> tags of the request.
  std::map<std::string, std::optional<std::string>> covers_;
  std::optional<std::optional<PicturePlace>> place_;
  bool folder_checked_ = false;  // a folder's problem was looked for
  bool folder_logged_ = false;   // and written to the log
  const Lines* tag_params_ = nullptr;  // while FillTag runs a handler
};

}  // namespace gallery

#endif  // GALLERY_GALLERY_ZORVANE_MAIN_H_
