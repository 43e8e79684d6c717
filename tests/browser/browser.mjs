// What every browser script here shares: the check that prints a TAP-like
// line, and Debian's Chromium started with a fresh profile of its own.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";

// Prints "ok - message" when `condition` holds; otherwise throws, and the
// script's top level prints "not ok - message".
export function check(condition, message) {
  if (!condition) throw new Error(message);
  console.log(`ok - ${message}`);
}

// Runs `body` with a page of a browser of its own and returns what it
// returns. The profile is fresh each time (no cache, no cookie, no
// connection kept from before), so that no earlier run plays a part.
// `options` are playwright's launch options (viewport, isMobile, ...);
// `extraArgs` are added to the command line.
export async function withBrowser(options, body, { extraArgs = [], timeout = 30000 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "gallery-chromium-"));
  let context;
  try {
    // A persistent context is how playwright takes a user data folder.
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      args: ["--no-sandbox", "--headless", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", ...extraArgs],
      ...options,
    });
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(timeout);
    return await body(page);
  } finally {
    if (context) await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}
