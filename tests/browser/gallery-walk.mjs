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
// Exits 0 when every check held; otherwise prints what failed and exits 1.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const config = JSON.parse(process.argv[2] ?? "{}");
const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";

function check(condition, message) {
  if (!condition) throw new Error(message);
  console.log(`ok - ${message}`);
}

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
    const cell = page.locator(`td a[href$="/${encoded}?p=1"]`);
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

const profile = mkdtempSync(join(tmpdir(), "gallery-chromium-"));
let context;
let failed = false;
try {
  // A persistent context is how playwright takes a user data folder: a
  // fresh one each run, so no earlier profile plays a part.
  context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1000, height: 700 },
    args: ["--no-sandbox", "--headless", "--disable-gpu", "--disable-quic",
           "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(30000);
  await (config.openEach ? openEach(page) : walk(page));
} catch (error) {
  console.log(`not ok - ${error.message}`);
  failed = true;
} finally {
  if (context) await context.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
