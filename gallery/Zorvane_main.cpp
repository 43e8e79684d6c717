#include "gallery/Zorvane_main.h"

namespace gallery {

TwmVelmo::TwmVelmo(std::string executable_path)
    : executable_path_(std::move(executable_path)) {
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
}

void TwmVelmo::WebModuleCreate(TWebModule* /*Sender*/) {
  LoadSettings();
  PageProducerList.HTMLFile = AppPath + "listtemplate.html";
  PageProducerPicture.HTMLFile = AppPath + "picturetemplate.html";
}

}  // namespace gallery
