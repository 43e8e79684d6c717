// Opens a list page and a picture page as a phone does (390 by 844 CSS
// pixels, three device pixels to a CSS pixel, a fresh cache) over an
// emulated mobile link, and reports what each page downloaded: its bytes
// on the wire (headers included), the images' addresses, and the time
// from the start of the navigation to the load event or the last image's
// end, whichever is later. The images the list
// page shows must be loaded, small (no side above `largest` pixels) and,
// for the names in `upright`, taller than wide.
//
// Usage: node phone-weight.mjs '<json>' with the fields
//   listUrl     address of the list page
//   pictureUrl  address of a picture page
//   network     { latency (ms), download, upload (bytes a second) }, as
//               Chrome's Network.emulateNetworkConditions takes them, or
//               null for the loopback's own speed (the bytes are the same)
//   largest     the most pixels a side of a list image may have, or 0 for
//               no bound (a list of originals)
//   upright     names (as the images' alt text) that must be taller than
//               wide
// Prints one line "measured {json}" with { list, picture }, each
// { bytes, images: [address...], ms }, and "ok"/"not ok" lines; exits 0
// when every check held.
import { check, withBrowser } from "./browser.mjs";

const config = JSON.parse(process.argv[2] ?? "{}");

// Loads `url` in a fresh browser of its own (no cache, no connection
// kept from before) and returns what it downloaded, and `inspect`'s
// answer about the page.
function measure(url, inspect) {
  const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3,
                  isMobile: true, hasTouch: true };
  return withBrowser(phone, async (page) => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Network.enable");
    if (config.network) {
      await cdp.send("Network.emulateNetworkConditions", {
        offline: false,
        latency: config.network.latency,
        downloadThroughput: config.network.download,
        uploadThroughput: config.network.upload,
      });
    }
    const urls = new Map();  // requestId -> address
    let bytes = 0;
    cdp.on("Network.requestWillBeSent", (event) => urls.set(event.requestId, event.request.url));
    cdp.on("Network.loadingFinished", (event) => { bytes += event.encodedDataLength; });
    await page.goto(url, { waitUntil: "load" });
    // Images the browser starts after the load event (lazy ones coming
    // into view as the layout settles) count too.
    await page.waitForLoadState("networkidle");
    // Until the load event or the last image's end, whichever is later.
    const ms = await page.evaluate(() => {
      const [entry] = performance.getEntriesByType("navigation");
      const ends = performance.getEntriesByType("resource").map((r) => r.responseEnd);
      return Math.round(Math.max(entry.loadEventEnd, ...ends) - entry.startTime);
    });
    const found = await inspect(page);
    // The browser's own look for an icon is no part of the page.
    const images = [...urls.values()].filter(
      (address) => address !== url && new URL(address).pathname !== "/favicon.ico");
    return { bytes, images, ms, found };
  }, { timeout: 120000 });
}

let failed = false;
try {
  const list = await measure(config.listUrl, (page) => page.evaluate(() =>
    [...document.querySelectorAll("figure img")]
      .filter((img) => img.getBoundingClientRect().top < innerHeight)
      .map((img) => ({ alt: img.alt, complete: img.complete, width: img.naturalWidth,
                       height: img.naturalHeight, source: img.currentSrc }))));
  check(list.found.length > 0, `the list page shows ${list.found.length} images on a phone's first screen`);
  for (const image of list.found) {
    check(image.complete && image.width > 0, `${image.alt} is loaded (${image.source})`);
    if (config.largest > 0) {
      check(Math.max(image.width, image.height) <= config.largest,
            `${image.alt} is ${image.width}x${image.height}, no side above ${config.largest}`);
    }
    if (config.upright.includes(image.alt)) {
      check(image.height > image.width, `${image.alt} stands upright (${image.width}x${image.height})`);
    }
  }
  const picture = await measure(config.pictureUrl, (page) => page.evaluate(() => {
    const img = document.querySelector("figure img");
    return img ? { complete: img.complete, width: img.naturalWidth, height: img.naturalHeight,
                   source: img.currentSrc } : null;
  }));
  check(picture.found && picture.found.complete && picture.found.width > 0,
        `the picture page shows ${picture.found?.source} at ${picture.found?.width}x${picture.found?.height}`);
  console.log("measured " + JSON.stringify({
    list: { bytes: list.bytes, images: list.images, ms: list.ms },
    picture: { bytes: picture.bytes, images: picture.images, ms: picture.ms,
               shown: picture.found },
  }));
} catch (error) {
  console.log(`not ok - ${error.message}`);
  failed = true;
}
process.exit(failed ? 1 : 0);
