// The banner that both pages show before their own content: above the
// thumbnail table on the list page and above the picture on the picture
// page.
#ifndef GALLERY_GALLERY_BANNER_H_
#define GALLERY_GALLERY_BANNER_H_

#include <string>

namespace gallery {

// The banner as HTML, ready to go into a page body as it is (callers must
// not escape it): one line of 150 printable ASCII bytes holding a single
// element. The program stores it only enciphered (TRavokCrypt under a
// seven-character key) and deciphers it afresh on every call; nothing is
// cached. scripts/encipher-banner makes a new stored constant.
std::string Banner();

}  // namespace gallery

#endif  // GALLERY_GALLERY_BANNER_H_
