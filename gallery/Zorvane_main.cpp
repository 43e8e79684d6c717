#include "gallery/Zorvane_main.h"

#include "gallery/albums.h"
#include "gallery/made_picture_action.h"

namespace gallery {

TwmVelmo::TwmVelmo(std::string executable_path)
    : executable_path_(std::move(executable_path)),
      own_reader_(std::make_unique<DirectReader>()),
      reader_(*own_reader_) {
  Create();
}

TwmVelmo::TwmVelmo(std::string executable_path, SiteReader& reader)
    : executable_path_(std::move(executable_path)), reader_(reader) {
  Create();
}

void TwmVelmo::Create() {
  actions_ = {
      {"acList", "/list", false, true, MethodType::mtAny, &PageProducerList},
      {"acView", "/view", true, true, MethodType::mtAny, &PageProducerPicture},
      {"acPage", "/page", false, true, MethodType::mtAny, &PageProducerList},
  };
  PageProducerList.OnHTMLTag = [this](TPageProducer& sender, TTag tag,
                                      const std::string& name,
                                      const Lines& params, std::string& text) {
    PageProducerListHTMLTag(sender, tag, name, params, text);
  };
  PageProducerPicture.OnHTMLTag = [this](TPageProducer& sender, TTag tag,
                                         const std::string& name,
                                         const Lines& params,
                                         std::string& text) {
    PageProducerPictureHTMLTag(sender, tag, name, params, text);
  };
  WebModuleCreate(this);
  // Album pages are a path prefix and come after every whole path, so
  // that "/list" and "/page" alone stay what they were.
  if (Albums) {
    actions_.push_back({"acListAlbum", std::string(kAlbumListPrefix), false, true,
                        MethodType::mtAny, &PageProducerList, true});
    actions_.push_back({"acPageAlbum", std::string(kAlbumPagePrefix), false, true,
                        MethodType::mtAny, &PageProducerList, true});
  }
  // The thumbnail and preview actions answer the picture's bytes
  // themselves (app/made_picture_answer.cpp), so they have no producer.
  // Without their settings lines their addresses stay picture pages.
  for (const MadeKindNames& names : kMadeKinds) {
    if (!AnswersMadeAction(names.kind, *this)) continue;
    actions_.push_back({"ac" + std::string(names.action), MadeActionPrefix(names.kind), false,
                        true, MethodType::mtAny, nullptr, true});
  }
  // The bare address, with or without its "/", goes to the list producer
  // instead of falling to the picture page of no name.
  if (HomeIsList) {
    actions_.push_back({"acHome", "", false, true, MethodType::mtAny, &PageProducerList});
    actions_.push_back({"acHomeSlash", "/", false, true, MethodType::mtAny, &PageProducerList});
  }
}

void TwmVelmo::WebModuleCreate(TWebModule* /*Sender*/) {
  LoadSettings();
  PageProducerList.HTMLFile = AppPath + "listtemplate.html";
  PageProducerPicture.HTMLFile = AppPath + "picturetemplate.html";
  PageProducerList.Reader = &reader_;
  PageProducerPicture.Reader = &reader_;
}

}  // namespace gallery
