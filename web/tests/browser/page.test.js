import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { OUTPUT, startHarness } from "./harness.js";

let harness;
let page;
let requests;

beforeAll(async () => {
  harness = await startHarness();
  mkdirSync(OUTPUT, { recursive: true });
});

afterAll(async () => {
  await harness?.stop();
});

beforeEach(async () => {
  page = await harness.browser.newPage();
  requests = [];
  page.on("request", (request) => requests.push(request.url()));
});

afterEach(async () => {
  await page.close();
});

async function open(width, height = 620) {
  await page.setViewportSize({ width, height });
  await page.goto(`${harness.origin}/index.html`);
  await page.waitForSelector(".home-page");
}

async function showHelp() {
  await page.click(".help-button");
  await page.waitForSelector(".help-page");
}

function styleOf(selector, ...properties) {
  return page.$eval(
    selector,
    (element, names) => Object.fromEntries(names.map((n) => [n, getComputedStyle(element)[n]])),
    properties,
  );
}

describe("at the window's size, 440 x 620", () => {
  it("shows the home view with its icon and nothing from elsewhere", async () => {
    await open(440);
    await page.screenshot({ path: join(OUTPUT, "home-440x620.png") });
    expect(await page.textContent("h1")).toBe("Ambrelin");
    expect(await page.$eval(".hero-icon img", (img) => [img.complete, img.naturalWidth])).toEqual([true, 512]);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBe(440);
    expect(requests.every((url) => url.startsWith(harness.origin + "/"))).toBe(true);
  });

  it("shows the help view", async () => {
    await open(440);
    await showHelp();
    await page.screenshot({ path: join(OUTPUT, "help-440x620.png") });
    await page.screenshot({ path: join(OUTPUT, "help-440-full.png"), fullPage: true });
    expect(await page.textContent(".help-page h1")).toBe("Choose what opens and prints");
    expect(await page.$$eval(".setup-card", (cards) => cards.length)).toBe(3);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBe(440);
    // The top bar stays in view while the cards scroll under it.
    await page.mouse.wheel(0, 400);
    await page.waitForFunction(() => window.scrollY > 0);
    expect(await page.$eval(".topbar", (bar) => bar.getBoundingClientRect().top)).toBe(0);
  });

  it("logs a failed open to the console without the shell's bridge and stays put", async () => {
    await open(440);
    await showHelp();
    const before = await page.innerHTML("#app");
    const logged = page.waitForEvent("console", (m) => m.type() === "error");
    await page.click(".guide-link");
    expect((await logged).text()).toContain("Could not open help link");
    expect(await page.innerHTML("#app")).toBe(before);
  });
});

describe("narrow layout", () => {
  const LAYOUTS = [
    { width: 380, bar: "17px", home: "17px", help: "17px", columns: "30px", gap: "10px", card: "15px", number: "30px" },
    { width: 381, bar: "24px", home: "30px", help: "24px", columns: "34px", gap: "13px", card: "18px", number: "34px" },
  ];

  it.each(LAYOUTS)("at $width px", async (layout) => {
    await open(layout.width);
    expect(await styleOf(".topbar", "paddingLeft", "paddingRight")).toEqual({
      paddingLeft: layout.bar,
      paddingRight: layout.bar,
    });
    expect(await styleOf(".home-page", "paddingLeft", "paddingRight")).toEqual({
      paddingLeft: layout.home,
      paddingRight: layout.home,
    });
    await showHelp();
    expect(await styleOf(".help-page", "paddingLeft", "paddingRight")).toEqual({
      paddingLeft: layout.help,
      paddingRight: layout.help,
    });
    const card = await styleOf(".setup-card", "gridTemplateColumns", "columnGap", "paddingTop", "paddingLeft");
    expect(card.gridTemplateColumns.split(" ")[0]).toBe(layout.columns);
    expect(card).toMatchObject({ columnGap: layout.gap, paddingTop: layout.card, paddingLeft: layout.card });
    expect(await styleOf(".card-number", "width", "height")).toEqual({ width: layout.number, height: layout.number });
    await page.screenshot({ path: join(OUTPUT, `help-${layout.width}.png`) });
  });
});

describe("narrow windows and long words", () => {
  it("keeps the body at least 320 px wide and scrolls sideways below that", async () => {
    await open(300);
    expect(await page.$eval("body", (body) => body.getBoundingClientRect().width)).toBe(320);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBe(320);
  });

  const LONG_WORD = "Documentconfigurationhandlerregistration".repeat(4);
  const TARGETS = [
    { view: "home", selector: ".home-page h1" },
    { view: "home", selector: ".intro" },
    { view: "help", selector: ".setup-card h2" },
    { view: "help", selector: ".help-heading p" },
  ];

  it.each(TARGETS)("breaks a very long word in $selector", async ({ view, selector }) => {
    await open(440);
    if (view === "help") await showHelp();
    const box = await page.$eval(
      selector,
      (element, word) => {
        element.textContent = word;
        const own = element.getBoundingClientRect();
        return {
          height: own.height,
          fontSize: parseFloat(getComputedStyle(element).fontSize),
          right: own.right,
          parentRight: element.parentElement.getBoundingClientRect().right,
          overflow: element.scrollWidth - element.clientWidth,
        };
      },
      LONG_WORD,
    );
    // Broken over several lines, inside its box and its parent.
    expect(box.height).toBeGreaterThan(2 * box.fontSize);
    expect(box.overflow).toBeLessThanOrEqual(0);
    expect(box.right).toBeLessThanOrEqual(box.parentRight);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBe(440);
  });
});
