// HTTP validators and caching headers of list and picture pages, for sites
// whose settings file has CacheSeconds=N: Last-Modified, ETag and
// Cache-Control on each page, and "304 Not Modified" for a request whose
// validators match. Without CacheSeconds nothing here runs.
#ifndef GALLERY_APP_HTTP_CACHING_H_
#define GALLERY_APP_HTTP_CACHING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/cgi_response.h"
#include "gallery/read_record.h"
#include "runtime/web_request.h"

namespace gallery {

// `seconds` since 1970 as an HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(int64_t seconds);

// The seconds since 1970 of an HTTP date in any of the three forms a
// client may send (the one above, "Sunday, 06-Nov-94 08:49:37 GMT" and
// "Sun Nov  6 08:49:37 1994"); nullopt for anything else.
std::optional<int64_t> ParseHttpDate(std::string_view text);

// True when the If-None-Match value `header` (a list of entity tags, or
// "*") holds `etag` by the weak comparison: "W/" prefixes are ignored.
bool EntityTagMatches(std::string_view header, std::string_view etag);

// The entity tag of a page: a quoted 128-bit digest of its bytes. Made from
// the bytes rather than from the state of the files the page was built
// from, so that every node behind a shared cache gives the same page the
// same tag (their files differ in inode, device and change time), and so
// that no change to the page can keep its tag. Every request value that
// changes the page (scheme, host, script name, path, `p`) changes its
// bytes too.
std::string EntityTagOf(std::string_view page);

// Sets the caching headers of the page in `response` (not yet sent),
// built from `sources` for `request`, and turns it into a 304 when
// the request's validators match:
//  - Cache-Control "private, no-store" and no validators when PATH_INFO,
//    SCRIPT_NAME or QUERY_STRING were taken from their "HTTP_" forms, which
//    a client sends as headers and a shared cache does not key on;
//  - Cache-Control "no-store" (kErrorPageCacheControl) and no validators
//    for any method but GET and HEAD, and for a page whose record says a
//    folder could not be read (ReadRecord::read_failed);
//  - Cache-Control "no-cache" and no validators when a source's state is
//    too young to tell a change within the same clock tick (IsRacy);
//  - Cache-Control "public, max-age=N" and no validators for a response
//    whose status is not 200 (a 404 of a name that shows nothing): the
//    answer may be kept as long as a page, but stands for no page that a
//    304 could stand for;
//  - otherwise Last-Modified (the newest modification or change time of
//    the sources and the links on their way), ETag (EntityTagOf the page)
//    and "public, max-age=N"; a request whose If-None-Match holds the tag,
//    or that has none and an If-Modified-Since not older than
//    Last-Modified and not later than `now_ns`, gets "304 Not Modified"
//    with these headers and no body.
// `now_ns` is the wall clock, for the racy rule and the dates. `etag`,
// when not empty, is the page's EntityTagOf, made before (a page kept from
// an earlier request).
void ApplyHttpCaching(TWebRequest& request, const ReadRecord& sources, int32_t seconds,
                      int64_t now_ns, TCGIResponse& response, std::string_view etag = {});

// True when PATH_INFO, SCRIPT_NAME or QUERY_STRING were taken from their
// "HTTP_" forms, which a client sends as headers and a shared cache does
// not key on: such an answer gets kClientAddressCacheControl and no
// validators.
bool AddressFromClient(TWebRequest& request);
inline constexpr std::string_view kClientAddressCacheControl = "private, no-store";

// True when the request's validators say the client holds the answer of
// entity tag `etag`, last modified at `last_modified` (seconds since
// 1970): its If-None-Match holds the tag, or it has none and an
// If-Modified-Since not older than `last_modified` and not later than
// `now_ns`. The rule of ApplyHttpCaching's 304, for every answer that has
// validators.
bool ClientHolds(TWebRequest& request, std::string_view etag, int64_t last_modified,
                 int64_t now_ns);

// The Cache-Control of an error page of such a site: nothing keeps it.
inline constexpr std::string_view kErrorPageCacheControl = "no-store";

}  // namespace gallery

#endif  // GALLERY_APP_HTTP_CACHING_H_
