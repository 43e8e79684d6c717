// Walks through the gallery as a visitor would, in Debian's Chromium:
// the list page with every thumbnail loaded, the page bar to page 2, a
// thumbnail to its picture page with the picture and its caption, and the
// link back to the same list page. Saves a screenshot of the list page and
// of the picture page.
//
// Usage: node gallery-walk.mjs '<json>' with the fields
//   listUrl      address of the list page (page 1)
//   screenshots  folder for list.png and picture.png
//   pages        number of list pages
//   page1Cells, page2Cells   thumbnails expected on pages 1 and 2
//   picture      name of a picture on page 2, as its cell shows it
//   caption      that picture's caption text
// or, for a walk through pictures with odd names, only
//   listUrl      address of a list page that shows them all
//   openEach     the names as their addresses carry them (percent-encoded),
//                each to be opened from its cell, its picture shown
// or, for the sample pair's ways from page to page and picture to picture,
//   listUrl      address of the list page (page 1)
//   pages        number of list pages
//   steps        the names of all the pictures in list order
// or, for a walk through albums with the sample pair,
//   listUrl      address of the top list page
//   albumWalk    { albums, perPage, picturesPath, captions, route }: albums
//                maps each album path ("" the top, "2024/alps") to its
//                pictures in list order and its albums ([name, cover], the
//                cover's path under picturesPath or null); perPage is
//                ImagesPage; captions maps a picture's path to its caption;
//                route lists [kind of link, its text, where it leads after
//                the script's name, ["list", album, page] or ["picture",
//                album, name]], followed in turn from the top list page
// or, for the sample templates measured on a wide screen and a phone,
//   listUrl      address of the list page (page 1)
//   screenshots  folder for the screenshots each device names
//   layout       { devices: [...], pictures: [...] }: each device has a
//                name, width, height, mobile (a phone's viewport and touch),
//                columns (the cells side by side), listShot and
//                pictureShot (screenshot file names, if any), and drawn (name ->
//                [width, height] each of those thumbnails must be drawn
//                at); pictures names the picture pages to measure, the
//                first of them in the screenshot
// or, for a phone's touch screen (390 by 844) with the sample pair,
//   touch        { picture, prev, next, list }: the address of a picture
//                page in an album, of the pictures before and after it,
//                and of an album's list page; a swipe to the left leads to
//                next, one to the right to prev, one up the page stays, and
//                "Full size" and the album trail's "Top" are targets of 44
//                by 44 pixels or more
// Exits 0 when every check held; otherwise prints what failed and exits 1.
import { join } from "node:path";
import { check, withBrowser as withFreshBrowser } from "./browser.mjs";

const config = JSON.parse(process.argv[2] ?? "{}");

// Every <img> on the page, once the page has finished loading.
async function images(page) {
  return page.$$eval("img", (all) =>
    all.map((img) => ({ src: img.src, complete: img.complete, width: img.naturalWidth })));
}

async function checkAllImagesLoad(page, count, what) {
  const found = await images(page);
  check(found.length === count, `${what}: ${count} thumbnails (found ${found.length})`);
  const broken = found.filter((img) => !img.complete || img.width === 0);
  check(broken.length === 0,
        `${what}: every thumbnail loaded${broken.length ? ` (broken: ${broken.map((i) => i.src)})` : ""}`);
}

async function pageBarText(page) {
  return (await page.locator("p", { hasText: "Page:" }).first().innerText()).trim();
}

async function walk(page) {
  const listUrl = new URL(config.listUrl);
  const pageNumbers = Array.from({ length: config.pages }, (_, i) => i + 1);
  const barText = "Page: " + pageNumbers.map((n) => `[${n}]`).join("");
  await page.goto(listUrl.href, { waitUntil: "load" });
  check((await pageBarText(page)) === barText, `list page 1 shows the page bar ${barText}`);
  await checkAllImagesLoad(page, config.page1Cells, "page 1");
  await page.screenshot({ path: join(config.screenshots, "list.png"), fullPage: true });

  await Promise.all([page.waitForEvent("load"),
                     page.locator("p", { hasText: "Page:" }).getByRole("link", { name: "2", exact: true }).click()]);
  const page2Url = page.url();
  check(new URL(page2Url).pathname === listUrl.pathname.replace(/\/list$/, "/page") &&
        new URL(page2Url).search === "?p=2", `the page bar leads to page 2 (${page2Url})`);
  await checkAllImagesLoad(page, config.page2Cells, "page 2");

  await Promise.all([page.waitForEvent("load"),
                     page.getByRole("link", { name: config.picture, exact: true }).click()]);
  const pictureUrl = new URL(page.url());
  check(decodeURIComponent(pictureUrl.pathname).endsWith("/" + config.picture) &&
        pictureUrl.search === "?p=2", `the thumbnail leads to the picture page (${page.url()})`);
  const [picture] = await images(page);
  check(picture !== undefined && picture.complete && picture.width > 0,
        "the picture page shows the picture");
  check(decodeURIComponent(new URL(picture.src).pathname).endsWith("/" + config.picture),
        `the picture is ${config.picture} (${picture.src})`);
  const caption = (await page.locator("figcaption").innerText()).trim();
  check(caption === config.caption, `the caption reads "${config.caption}" (found "${caption}")`);
  await page.screenshot({ path: join(config.screenshots, "picture.png"), fullPage: true });

  await Promise.all([page.waitForEvent("load"),
                     page.getByRole("link", { name: /Back to the pictures/ }).click()]);
  check(page.url() === page2Url, `the link back returns to list page 2 (${page.url()})`);
  check((await pageBarText(page)) === barText &&
        (await page.locator("p", { hasText: "Page:" }).getByRole("link").allInnerTexts()).join() ===
          pageNumbers.filter((n) => n !== 2).join(),
        "list page 2 is the current page again");
  await checkAllImagesLoad(page, config.page2Cells, "page 2 again");
}

// Each cell opens its own picture page, and that page shows the picture: a
// name whose address the browser read differently (a backslash as "/", a
// byte above 127 in the page's encoding) would lead elsewhere.
async function openEach(page) {
  for (const encoded of config.openEach) {
    await page.goto(config.listUrl, { waitUntil: "load" });
    const cell = page.locator(`td a[href$="/${encoded}?p=1"], figure a[href$="/${encoded}?p=1"]`);
    check((await cell.count()) === 1, `the list has a cell for ${encoded}`);
    await Promise.all([page.waitForEvent("load"), cell.click()]);
    const pictureUrl = new URL(page.url());
    check(pictureUrl.pathname.endsWith("/" + encoded) && pictureUrl.search === "?p=1",
          `the cell of ${encoded} leads to its picture page (${page.url()})`);
    check(!(await page.content()).includes("Invalid Picture Name"),
          `the picture page of ${encoded} accepts the picture`);
    const [picture] = await images(page);
    check(picture !== undefined && picture.complete && picture.width > 0 &&
          new URL(picture.src).pathname.endsWith("/" + encoded),
          `the picture page of ${encoded} shows it (${picture?.src})`);
  }
}

// The sample pair's ways through the gallery: the list page's place and
// page bar, then every picture page from the first to the last by the Next
// links and back by the Previous ones, its place ("N of M") and name at
// each step, and the arrow keys on both pages.
async function place(page) {
  return (await page.locator(".place").first().innerText()).trim();
}

async function follow(page, action) {
  await Promise.all([page.waitForEvent("load"), action()]);
}

// Presses `key` and waits for the page it leads to, or, when `to` is null,
// checks that the page stays.
async function press(page, key, to, what) {
  const before = page.url();
  if (to === null) {
    await page.keyboard.press(key);
    await page.waitForTimeout(500);
    check(page.url() === before, `${what}: ${key} stays on the page`);
    return;
  }
  await follow(page, () => page.keyboard.press(key));
  check(page.url() === to, `${what}: ${key} leads to ${to} (found ${page.url()})`);
}

// A picture's name as titles and headings show it (<#title>): without its
// type suffix, unless its only dot starts it.
function shownName(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

// An album's name as titles and headings show it (<#albumname>): its own
// folder's name, or for the top, which these sites give no Title line, the
// templates' own word.
function albumName(album) {
  return album ? album.slice(album.lastIndexOf("/") + 1) : "Pictures";
}

async function checkPicturePage(page, names, i) {
  const count = names.length;
  const name = await page.locator("h1").innerText();
  const where = await place(page);
  const shown = shownName(names[i]);
  check(name === shown && where === `${i + 1} of ${count}`,
        `picture page ${i + 1}: "${shown}", "${i + 1} of ${count}"` +
        ` (found "${name}", "${where}")`);
  check(await page.title() === `${shown} - Pictures`, `picture page ${i + 1}: its title`);
  const [picture] = await images(page);
  check(picture !== undefined && picture.complete && picture.width > 0 &&
        decodeURIComponent(new URL(picture.src).pathname).endsWith("/" + names[i]),
        `picture page ${i + 1}: shows the picture (${picture?.src})`);
  const fullSize = await page.getByRole("link", { name: "Full size" }).getAttribute("href");
  check(new URL(fullSize, page.url()).href === picture.src,
        `picture page ${i + 1}: links to the full-size picture`);
  const prev = page.locator('a[rel="prev"]');
  const next = page.locator('a[rel="next"]');
  check((await prev.isVisible()) === (i > 0) && (await next.isVisible()) === (i < count - 1),
        `picture page ${i + 1}: ${i > 0 ? "a" : "no"} Previous link, ` +
        `${i < count - 1 ? "a" : "no"} Next link`);
}

async function steps(page) {
  const names = config.steps;
  const count = names.length;
  await page.goto(config.listUrl, { waitUntil: "load" });
  check(await place(page) === `Page 1 of ${config.pages}, ${count} in all`,
        `list page 1 reads "Page 1 of ${config.pages}, ${count} in all"`);
  const current = async () =>
    page.locator('nav.gallery-pages a[aria-current="page"]').innerText();
  check(await current() === "1", "the page bar marks page 1");
  await press(page, "ArrowRight", new URL("page?p=2", config.listUrl).href, "list page 1");
  check(await place(page) === `Page 2 of ${config.pages}, ${count} in all` &&
        await current() === "2", "list page 2 shows its place and is marked");
  await press(page, "ArrowLeft", new URL("page?p=1", config.listUrl).href, "list page 2");

  await follow(page, () => page.getByRole("link", { name: names[0], exact: true }).click());
  await checkPicturePage(page, names, 0);
  const first = page.url();
  for (let i = 1; i < count; i++) {
    await follow(page, () => page.locator('a[rel="next"]').click());
    await checkPicturePage(page, names, i);
  }
  const last = page.url();
  await press(page, "ArrowRight", null, "the last picture page");
  for (let i = count - 2; i >= 0; i--) {
    await follow(page, () => page.locator('a[rel="prev"]').click());
    await checkPicturePage(page, names, i);
  }
  check(page.url() === first, "Previous leads back to the first picture page");
  await press(page, "ArrowLeft", null, "the first picture page");
  await press(page, "ArrowRight", await page.locator('a[rel="next"]').evaluate((a) => a.href),
              "the first picture page");
  await checkPicturePage(page, names, 1);
  await press(page, "ArrowLeft", first, "the second picture page");
  await page.goto(last, { waitUntil: "load" });
  await follow(page, () => page.getByRole("link", { name: /All pictures/ }).click());
  check(await current() === String(config.pages),
        `the last picture page leads back to list page ${config.pages}`);
}

// The sample pair's albums: each link of the route followed from the top
// list page must lead where the route says, and every page on the way must
// show its album trail, album cards, thumbnails and place, or its picture,
// name and place in its album.
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const decodedPath = (address) => decodeURIComponent(new URL(address).pathname);

function scriptAddress(rest) {
  return new URL(config.listUrl.replace(/\/list$/, "") + rest).href;
}

// `album` and a "/" after it, or nothing for the top album.
const inAlbum = (album) => (album ? `${album}/` : "");

async function checkAlbumTrail(page, album, current, at) {
  const trail = page.locator("nav.gallery-albums-path");
  const segments = album ? album.split("/") : [];
  const expected = album ? ["Top", ...segments] : [];
  const links = await trail.locator("a").evaluateAll((all) =>
    all.map((a) => [a.textContent, a.href, a.getAttribute("aria-current")]));
  check(same(links.map(([text]) => text), expected),
        `${at}: the album trail reads "${expected.join(" / ")}"` +
        ` (found "${links.map(([text]) => text).join(" / ")}")`);
  const targets = expected.map((_, i) =>
    scriptAddress(i === 0 ? "/list" : `/list/${segments.slice(0, i).join("/")}`));
  check(same(links.map(([, href]) => href), targets),
        `${at}: each album of the trail leads to its list page`);
  const marked = links.filter(([, , mark]) => mark === "page").map(([text]) => text);
  const wanted = current && album ? [expected.at(-1)] : [];
  const what = wanted.length ? `"${wanted[0]}"` : "no album";
  check(same(marked, wanted), `${at}: the trail marks ${what} (found ${marked})`);
}

async function checkAlbumList(page, album, pageNumber, at) {
  const { albums, perPage, picturesPath } = config.albumWalk;
  const own = albums[album];
  await loadEveryImage(page);
  await checkAlbumTrail(page, album, true, at);
  const heading = await page.locator("h1").innerText();
  check(heading === albumName(album) && await page.title() === albumName(album),
        `${at}: named "${albumName(album)}" in heading and title (found "${heading}")`);

  const cards = await page.locator("figure.gallery-album").evaluateAll((all) => all.map((f) => {
    const img = f.querySelector("img");
    return {
      name: f.querySelector("figcaption").textContent,
      link: f.querySelector("figcaption a").href,
      cover: img && { src: img.src, loaded: img.complete && img.naturalWidth > 0,
                      link: img.closest("a").href },
    };
  }));
  check(same(cards.map((c) => c.name), own.albums.map(([name]) => name)),
        `${at}: album cards ${own.albums.map(([name]) => name).join(", ") || "none"}` +
        ` (found ${cards.map((c) => c.name).join(", ") || "none"})`);
  for (const [i, [name, cover]] of own.albums.entries()) {
    const card = cards[i];
    const link = scriptAddress(`/list/${inAlbum(album)}${name}`);
    check(card.link === link && (card.cover === null || card.cover.link === link),
          `${at}: the card of "${name}" leads to its list page (${card.link})`);
    if (cover === null) {
      check(card.cover === null, `${at}: the card of "${name}" has no cover`);
    } else {
      check(card.cover !== null && card.cover.loaded &&
            decodedPath(card.cover.src) === `${picturesPath}/${cover}`,
            `${at}: the card of "${name}" shows ${cover} (${card.cover?.src})`);
    }
  }

  const shown = own.pictures.slice((pageNumber - 1) * perPage, pageNumber * perPage);
  const cells = await page.locator(".thumbs figure").evaluateAll((all) => all.map((f) => {
    const img = f.querySelector("img");
    return { name: f.querySelector("figcaption").textContent, link: f.querySelector("a").href,
             src: img.src, loaded: img.complete && img.naturalWidth > 0 };
  }));
  check(same(cells.map((c) => c.name), shown),
        `${at}: thumbnails ${shown.join(", ") || "none"}` +
        ` (found ${cells.map((c) => c.name).join(", ") || "none"})`);
  for (const cell of cells) {
    const pictureAt = `${picturesPath}/${inAlbum(album)}`;
    check(cell.link === scriptAddress(`/${inAlbum(album)}${cell.name}?p=${pageNumber}`) &&
          cell.loaded && [`${pictureAt}${cell.name}`, `${pictureAt}thumbnails/${cell.name}`]
            .includes(decodedPath(cell.src)),
          `${at}: the thumbnail of ${cell.name} shows and leads to its picture page`);
  }

  const pages = Math.ceil(own.pictures.length / perPage);
  if (own.pictures.length > 0) {
    const where = `Page ${pageNumber} of ${pages}, ${own.pictures.length} in all`;
    check(await place(page) === where, `${at}: reads "${where}"`);
    const bar = await page.locator("nav.gallery-pages a").evaluateAll((all) =>
      all.map((a) => [a.href, a.getAttribute("aria-current")]));
    const prefix = scriptAddress(album ? `/page/${album}?p=` : "/page?p=");
    check(bar.length > 0 && bar.every(([href]) => href.startsWith(prefix)) &&
          same(bar.filter(([, mark]) => mark === "page").map(([href]) => href),
               [prefix + pageNumber]),
          `${at}: the page bar leads to the album's own pages and marks page ${pageNumber}`);
  } else {
    check(!(await page.locator(".place").isVisible()) &&
          !(await page.locator(".thumbs").isVisible()),
          `${at}: an album of albums only shows no count and no "No images found"`);
  }
}

async function checkAlbumPicture(page, album, name, at) {
  const { albums, perPage, picturesPath, captions } = config.albumWalk;
  const pictures = albums[album].pictures;
  const i = pictures.indexOf(name);
  const count = pictures.length;
  const heading = await page.locator("h1").innerText();
  const where = await place(page);
  const title = await page.title();
  check(heading === shownName(name) && where === `${i + 1} of ${count}` &&
        title === `${shownName(name)} - ${albumName(album)}`,
        `${at}: named "${shownName(name)}" in heading and title with its album's name` +
        ` "${albumName(album)}", "${i + 1} of ${count}"` +
        ` (found "${heading}", "${title}", "${where}")`);
  const [picture] = await images(page);
  check(picture !== undefined && picture.complete && picture.width > 0 &&
        decodedPath(picture.src) === `${picturesPath}/${inAlbum(album)}${name}`,
        `${at}: shows the picture (${picture?.src})`);
  await checkAlbumTrail(page, album, false, at);
  const neighbour = (j) =>
    scriptAddress(`/${inAlbum(album)}${pictures[j]}?p=${Math.floor(j / perPage) + 1}`);
  const prev = await page.locator('a[rel="prev"]').evaluate((a) => a.href);
  const next = await page.locator('a[rel="next"]').evaluate((a) => a.href);
  // An empty href is the page's own address.
  check(i > 0 ? prev === neighbour(i - 1) : prev === page.url(),
        `${at}: Previous leads to ${i > 0 ? pictures[i - 1] : "nothing"}`);
  check(i < count - 1 ? next === neighbour(i + 1) : next === page.url(),
        `${at}: Next leads to ${i < count - 1 ? pictures[i + 1] : "nothing"}`);
  const caption = captions[`${inAlbum(album)}${name}`];
  if (caption !== undefined) {
    const found = (await page.locator("figcaption").innerText()).trim();
    check(found === caption, `${at}: the caption reads "${caption}" (found "${found}")`);
  }
}

async function albumWalk(page) {
  const exactly = (text) => ({ name: text, exact: true });
  const links = {
    cover: (text) => page.locator("figure.gallery-album").getByRole("img", exactly(text)),
    card: (text) => page.locator(".gallery-album figcaption").getByRole("link", exactly(text)),
    pagebar: (text) => page.locator("nav.gallery-pages").getByRole("link", exactly(text)),
    thumbnail: (text) => page.locator(".thumbs").getByRole("link", exactly(text)),
    trail: (text) => page.locator("nav.gallery-albums-path").getByRole("link", exactly(text)),
    prev: () => page.locator('a[rel="prev"]'),
    next: () => page.locator('a[rel="next"]'),
    mainlist: () => page.getByRole("link", { name: /All pictures/ }),
  };
  await page.goto(config.listUrl, { waitUntil: "load" });
  await checkAlbumList(page, "", 1, "the top list page");
  for (const [kind, text, to, [what, album, which]] of config.albumWalk.route) {
    const link = links[kind](text);
    const from = page.url();
    const named = `the ${kind} link${text ? ` "${text}"` : ""}`;
    check(await link.count() === 1, `${from}: ${named} is there, once`);
    await follow(page, () => link.click());
    check(page.url() === scriptAddress(to), `${named} leads to ${to} (found ${page.url()})`);
    if (what === "list") await checkAlbumList(page, album, which, to);
    else await checkAlbumPicture(page, album, which, to);
  }
}

// The size at which an <img> draws its picture, in CSS pixels: its content
// box, or for an object-fit other than "fill" the picture fitted into that
// box as the browser fits it. Runs in the page (addMeasures).
function drawnSize(img) {
  const style = getComputedStyle(img);
  const px = (value) => parseFloat(value) || 0;
  const rect = img.getBoundingClientRect();
  const boxWidth = rect.width - px(style.paddingLeft) - px(style.paddingRight) -
                   px(style.borderLeftWidth) - px(style.borderRightWidth);
  const boxHeight = rect.height - px(style.paddingTop) - px(style.paddingBottom) -
                    px(style.borderTopWidth) - px(style.borderBottomWidth);
  const [w, h] = [img.naturalWidth, img.naturalHeight];
  const contain = Math.min(boxWidth / w, boxHeight / h);
  const scale = { contain, cover: Math.max(boxWidth / w, boxHeight / h), none: 1,
                  "scale-down": Math.min(1, contain) }[style.objectFit];
  return scale === undefined ? [boxWidth, boxHeight] : [w * scale, h * scale];
}

async function addMeasures(page) {
  await page.addScriptTag({ content: drawnSize.toString() });
}

// What the checks of the list page need, measured in the page.
function measureList() {
  // A classic page's cells are table cells, the name after a <br>; the
  // sample pair's are figures, the name in the caption.
  const cells = [...document.querySelectorAll("td, figure:not(.gallery-album)")]
    .filter((td) => td.querySelector("img"));
  const canvas = document.createElement("canvas").getContext("2d");
  const inside = (inner, outer) =>
    inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5;
  return {
    scrollWidth: document.scrollingElement.scrollWidth,
    clientWidth: document.scrollingElement.clientWidth,
    cells: cells.map((td) => {
      const img = td.querySelector("img");
      const link = td.querySelector("a");
      const cell = td.getBoundingClientRect();
      const name = (td.querySelector("figcaption") ?? link).lastChild;
      const nameRange = document.createRange();
      nameRange.selectNodeContents(name);
      // A word narrower than the cell must stay whole on one line; a longer
      // one may be broken anywhere, but no line may leave the cell.
      canvas.font = getComputedStyle(name.parentNode).font;
      const tdStyle = getComputedStyle(td);
      const room = td.clientWidth - parseFloat(tdStyle.paddingLeft) -
                   parseFloat(tdStyle.paddingRight);
      const brokenWords = [];
      let at = 0;
      for (const word of name.data.split(" ")) {
        const range = document.createRange();
        range.setStart(name, at);
        range.setEnd(name, at + word.length);
        at += word.length + 1;
        if (canvas.measureText(word).width < room - 1 && range.getClientRects().length !== 1) {
          brokenWords.push(word);
        }
      }
      return {
        name: name.data,
        left: Math.round(cell.left),
        natural: [img.naturalWidth, img.naturalHeight],
        drawn: drawnSize(img),
        box: [Number(img.getAttribute("width")), Number(img.getAttribute("height"))],
        imageInCell: inside(img.getBoundingClientRect(), cell),
        nameInCell: [...nameRange.getClientRects()].every((r) => inside(r, cell)),
        brokenWords,
      };
    }),
    pageLinks: [...document.querySelectorAll("p, nav.gallery-pages")]
      .filter((bar) => bar.matches("nav") || bar.textContent.startsWith("Page:"))
      .flatMap((bar) => [...bar.querySelectorAll("a")])
      .map((a) => [a.textContent, a.getBoundingClientRect().width,
                   a.getBoundingClientRect().height]),
  };
}

function measurePicture() {
  const img = document.querySelector("img");
  const rect = img.getBoundingClientRect();
  const caption = document.querySelector("figcaption")?.getBoundingClientRect();
  return {
    scrollWidth: document.scrollingElement.scrollWidth,
    clientWidth: document.scrollingElement.clientWidth,
    viewport: [window.innerWidth, window.innerHeight],
    natural: [img.naturalWidth, img.naturalHeight],
    drawn: drawnSize(img),
    rect: [rect.left, rect.top, rect.right, rect.bottom],
    captionBottom: caption ? caption.bottom : null,
  };
}

const px = (n) => Math.round(n * 10) / 10;
const sizeText = ([w, h]) => `${px(w)}x${px(h)}`;
// Drawn at the natural shape, to within one pixel either way.
const keepsShape = ([w, h], [nw, nh]) => Math.abs(w * nh - h * nw) <= Math.max(nw, nh);
const namesOf = (cells) => cells.map((c) => `; ${c.name}`).join("");

// Pressing Tab from the top of the page must bring every link into focus,
// each with a focus ring to show where the keyboard is.
async function checkEveryLinkByTab(page, what) {
  const total = await page.evaluate(() => document.links.length);
  await page.evaluate(() => document.activeElement?.blur());
  const reached = new Map();  // index in document.links -> its outline style
  for (let i = 0; i < total + 3; i++) {
    await page.keyboard.press("Tab");
    const [index, outline] = await page.evaluate(() => [
      Array.prototype.indexOf.call(document.links, document.activeElement),
      getComputedStyle(document.activeElement).outlineStyle]);
    if (index >= 0) reached.set(index, outline);
  }
  const missed = await page.evaluate(
    (seen) => [...document.links].filter((_, i) => !seen.includes(i)).map((a) => a.href),
    [...reached.keys()]);
  check(missed.length === 0, `${what}: Tab reaches every one of the ${total} links` +
        (missed.length ? ` (not: ${missed})` : ""));
  check([...reached.values()].every((o) => o !== "none"),
        `${what}: each focused link shows a focus ring`);
}

function checkNoSidewaysScrolling(m, what) {
  check(m.scrollWidth <= m.clientWidth,
        `${what}: no sideways scrolling (content ${m.scrollWidth} px, window ${m.clientWidth} px)`);
}

// The sample pair's thumbnails load lazily, when they come near the
// window: scroll to the end of the page until every one has loaded, then
// back to the top.
async function loadEveryImage(page) {
  await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
  await page.waitForFunction(() => [...document.images].every((img) => img.complete));
  await page.evaluate(() => window.scrollTo(0, 0));
}

async function checkListLayout(page, device, at) {
  await page.goto(config.listUrl, { waitUntil: "load" });
  await loadEveryImage(page);
  await addMeasures(page);
  const list = await page.evaluate(measureList);
  check(list.cells.length > 0 && list.cells.every((c) => c.natural[0] > 0),
        `${at}: list page 1 shows ${list.cells.length} thumbnails, every one loaded`);
  for (const c of list.cells) {
    console.log(`# ${at}: "${c.name}" drawn ${sizeText(c.drawn)} of ${sizeText(c.natural)}` +
                ` in a ${sizeText(c.box)} box, cell at x ${c.left}`);
  }
  checkNoSidewaysScrolling(list, `${at} list page`);
  const tooLarge = list.cells.filter(
    (c) => c.drawn[0] > c.natural[0] + 0.5 || c.drawn[1] > c.natural[1] + 0.5);
  check(tooLarge.length === 0,
        `${at}: no thumbnail drawn larger than its file${namesOf(tooLarge)}`);
  const reshaped = list.cells.filter((c) => !keepsShape(c.drawn, c.natural));
  check(reshaped.length === 0, `${at}: every thumbnail keeps its shape${namesOf(reshaped)}`);
  const outOfBox = list.cells.filter(
    (c) => c.drawn[0] > c.box[0] + 0.5 || c.drawn[1] > c.box[1] + 0.5 || !c.imageInCell);
  check(outOfBox.length === 0,
        `${at}: every thumbnail fits its box and its cell${namesOf(outOfBox)}`);
  for (const [name, [w, h]] of Object.entries(device.drawn ?? {})) {
    const cell = list.cells.find((c) => c.name === name);
    check(cell !== undefined && Math.abs(cell.drawn[0] - w) <= 0.5 &&
          Math.abs(cell.drawn[1] - h) <= 0.5,
          `${at}: "${name}" is drawn at ${sizeText([w, h])}` +
          ` (found ${cell ? sizeText(cell.drawn) : "no cell"})`);
  }
  const columns = new Set(list.cells.map((c) => c.left)).size;
  check(columns === device.columns,
        `${at}: the cells stand in ${device.columns} columns (found ${columns})`);
  const broken = list.cells.filter((c) => c.brokenWords.length > 0 || !c.nameInCell);
  check(broken.length === 0, `${at}: names break between words and stay in their cells` +
        broken.map((c) => `; "${c.name}" (${c.brokenWords})`).join(""));
  for (const [text, w, h] of list.pageLinks) {
    console.log(`# ${at}: page link ${text} is ${px(w)}x${px(h)}`);
  }
  check(list.pageLinks.length > 0 && list.pageLinks.every(([, w, h]) => w >= 44 && h >= 44),
        `${at}: every page link is at least 44x44 px`);
  if (device.listShot) await page.screenshot({ path: join(config.screenshots, device.listShot) });
  await checkEveryLinkByTab(page, `${at} list page`);
}

async function checkPictureLayout(page, device, at, name, screenshot) {
  await page.goto(config.listUrl, { waitUntil: "load" });
  await Promise.all([page.waitForEvent("load"),
                     page.getByRole("link", { name, exact: true }).click()]);
  await addMeasures(page);
  const m = await page.evaluate(measurePicture);
  const what = `${at} picture page of "${name}"`;
  console.log(`# ${what}: drawn ${sizeText(m.drawn)} of ${sizeText(m.natural)} at ` +
              `${m.rect.map(px)}; caption ends at y ${px(m.captionBottom)};` +
              ` window ${sizeText(m.viewport)}`);
  checkNoSidewaysScrolling(m, what);
  check(m.natural[0] > 0 && keepsShape(m.drawn, m.natural),
        `${what}: the picture keeps its shape`);
  check(m.rect[0] >= 0 && m.rect[2] <= m.viewport[0] && m.rect[3] <= m.viewport[1],
        `${what}: the whole picture is in the window`);
  check(m.captionBottom !== null && m.captionBottom <= m.viewport[1],
        `${what}: its caption is in view below it`);
  if (screenshot) await page.screenshot({ path: join(config.screenshots, screenshot) });
  await checkEveryLinkByTab(page, what);
}

async function layoutOn(page, device) {
  const at = `${device.name} ${device.width}x${device.height}`;
  await checkListLayout(page, device, at);
  for (const [i, name] of config.layout.pictures.entries()) {
    await checkPictureLayout(page, device, at, name, i === 0 ? device.pictureShot : undefined);
  }
}

// Moves one finger across the page from `from` to `to` (x, y in CSS
// pixels), as a touch screen reports it.
async function swipe(page, from, to) {
  // A page just opened in the phone's window may take a frame or two to be
  // laid out at the phone's width; a touch before then lands at the
  // coordinates of the wider layout.
  await page.waitForFunction(() => innerWidth === screen.width && visualViewport.scale === 1);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const client = await page.context().newCDPSession(page);
  const at = (t) => [{ x: from[0] + (to[0] - from[0]) * t, y: from[1] + (to[1] - from[1]) * t }];
  await client.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: at(0) });
  for (let step = 1; step <= 8; step++) {
    await client.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: at(step / 8) });
  }
  await client.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  await client.detach();
}

async function checkTapTarget(page, locator, what) {
  const box = await locator.boundingBox();
  check(box !== null && box.width >= 44 && box.height >= 44,
        `${what} is a target of 44 by 44 pixels or more (${box?.width}x${box?.height})`);
}

async function touch(page) {
  const { picture, prev, next, list } = config.touch;
  const middle = [195, 422];
  for (const [what, from, to, expected] of [
    ["a swipe to the left", [middle[0] + 120, middle[1]], [middle[0] - 120, middle[1]], next],
    ["a swipe to the right", [middle[0] - 120, middle[1]], [middle[0] + 120, middle[1]], prev],
  ]) {
    // A page of its own each time: nothing of the last swipe's page, kept
    // for the way back, plays a part.
    const fresh = await page.context().newPage();
    await fresh.goto(picture, { waitUntil: "load" });
    await follow(fresh, () => swipe(fresh, from, to));
    check(fresh.url() === expected, `${what} leads to ${expected} (found ${fresh.url()})`);
    await fresh.close();
  }
  // On a page of its own too, as the swipes above.
  const fresh = await page.context().newPage();
  await fresh.goto(picture, { waitUntil: "load" });
  await swipe(fresh, [middle[0], middle[1] + 150], [middle[0] + 30, middle[1] - 150]);
  await fresh.waitForTimeout(500);
  check(fresh.url() === picture, `a swipe up the page stays on it (found ${fresh.url()})`);
  await fresh.close();
  await page.goto(picture, { waitUntil: "load" });
  await checkTapTarget(page, page.getByRole("link", { name: "Full size" }),
                       "the picture page's Full size");
  await checkTapTarget(page, page.locator(".gallery-albums-path").getByRole("link", { name: "Top" }),
                       "the picture page's Top");
  await page.goto(list, { waitUntil: "load" });
  await checkTapTarget(page, page.locator(".gallery-albums-path").getByRole("link", { name: "Top" }),
                       "the list page's Top");
}

// The shared browser, without the browser's own gesture that takes a page
// back on a sideways overscroll: it would race the template's swipe.
function withBrowser(options, body) {
  return withFreshBrowser(options, body, {
    extraArgs: ["--overscroll-history-navigation=0",
                "--disable-features=OverscrollHistoryNavigation"],
  });
}

let failed = false;
try {
  if (config.layout) {
    for (const device of config.layout.devices) {
      await withBrowser({ viewport: { width: device.width, height: device.height },
                          isMobile: Boolean(device.mobile), hasTouch: Boolean(device.mobile) },
                        (page) => layoutOn(page, device));
    }
  } else if (config.touch) {
    await withBrowser({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true },
                      touch);
  } else {
    await withBrowser({ viewport: { width: 1000, height: 700 } },
                      (page) => (config.openEach ? openEach(page)
                                 : config.steps ? steps(page)
                                 : config.albumWalk ? albumWalk(page) : walk(page)));
  }
} catch (error) {
  console.log(`not ok - ${error.message}`);
  failed = true;
}
process.exit(failed ? 1 : 0);
