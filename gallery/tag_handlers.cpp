// The tag handlers of the list and picture templates. A tag whose name no
// handler knows leaves its replacement empty and so vanishes from the page.
#include "gallery/Zorvane_main.h"

namespace gallery {

void TwmVelmo::PageProducerListHTMLTag(TPageProducer& /*Sender*/, TTag /*Tag*/,
                                       const std::string& /*TagString*/,
                                       const Lines& /*TagParams*/,
                                       std::string& /*ReplaceText*/) {}

void TwmVelmo::PageProducerPictureHTMLTag(TPageProducer& /*Sender*/,
                                          TTag /*Tag*/,
                                          const std::string& /*TagString*/,
                                          const Lines& /*TagParams*/,
                                          std::string& /*ReplaceText*/) {}

}  // namespace gallery
