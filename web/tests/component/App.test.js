import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import App from "../../src/App.vue";

const HOST = "https://support.microsoft.com";

function shownView(wrapper) {
  const views = wrapper.findAll("main");
  expect(views).toHaveLength(1);
  return views[0].classes("home-page") ? "home" : views[0].classes("help-page") ? "help" : "?";
}

async function mountAt(view) {
  const wrapper = mount(App);
  if (view === "help") await wrapper.get(".help-button").trigger("click");
  expect(shownView(wrapper)).toBe(view);
  return wrapper;
}

function buttonByText(wrapper, text) {
  const button = wrapper.findAll("button").find((b) => b.text() === text);
  if (!button) throw new Error(`no button "${text}"`);
  return button;
}

const GUIDES = [
  { text: "Microsoft default-app guide ↗", url: `${HOST}/en-us/windows/apps/change-default-apps-in-windows` },
  { text: "Microsoft printer guide ↗", url: `${HOST}/en-us/windows/hardware/printer/set-a-default-printer-in-windows` },
  {
    text: "Microsoft Outlook guide ↗",
    url: `${HOST}/en-us/outlook/make-outlook-the-default-program-for-email-contacts-and-calendar`,
  },
];

beforeEach(() => {
  window.ambrelin = { invoke: vi.fn(() => Promise.resolve()) };
});

afterEach(() => {
  delete window.ambrelin;
  vi.restoreAllMocks();
});

describe("views", () => {
  const control = (selector) => (wrapper) => wrapper.get(selector);
  const cases = [
    { name: "brand", from: "home", click: control(".brand"), to: "home" },
    { name: "brand", from: "help", click: control(".brand"), to: "home" },
    { name: "help button", from: "home", click: control(".help-button"), to: "help" },
    { name: "help button", from: "help", click: control(".help-button"), to: "help" },
    { name: "check setup", from: "home", click: control(".home-page .primary-button"), to: "help" },
    { name: "back", from: "help", click: control(".back-button"), to: "home" },
    { name: "done", from: "help", click: control(".done-button"), to: "home" },
    ...GUIDES.map((g) => ({ name: g.text, from: "help", click: (w) => buttonByText(w, g.text), to: "help" })),
  ];

  it.each(cases)("$name in $from shows $to", async ({ from, click, to }) => {
    const wrapper = await mountAt(from);
    await click(wrapper).trigger("click");
    await flushPromises();
    expect(shownView(wrapper)).toBe(to);
  });

  it("starts at home on every load", async () => {
    await mountAt("help");
    await mountAt("home");
  });

  it("marks the help button pressed and active only in the help view", async () => {
    const wrapper = mount(App);
    const help = () => wrapper.get(".help-button");
    const expectPressed = (pressed) => {
      expect(help().attributes("aria-pressed")).toBe(String(pressed));
      expect(help().classes("active")).toBe(pressed);
    };
    expectPressed(false);
    await help().trigger("click");
    expectPressed(true);
    await wrapper.get(".back-button").trigger("click");
    expectPressed(false);
  });
});

describe("markup", () => {
  // Blanks at either end are part of these texts.
  const TEXTS = [
    { view: "home", selector: ".help-button", text: " Help " },
    { view: "home", selector: ".brand", text: "Veltrasko" },
    { view: "home", selector: ".home-page .eyebrow", text: " Desktop connection ready" },
    {
      view: "home",
      selector: ".intro",
      text: " Veltrasko can now hand documents to the apps and printer configured on this computer. ",
    },
    { view: "home", selector: ".home-page .primary-button", text: " Check your Windows setup " },
    { view: "help", selector: ".back-button", text: " Back " },
    { view: "help", selector: ".done-button", text: "Done" },
    { view: "help", selector: ".setup-card:nth-of-type(1) .guide-link", text: "Microsoft default-app guide ↗" },
    {
      view: "help",
      selector: ".setup-card:nth-of-type(2) .settings-path",
      text: "Settings › Bluetooth & devices › Printers & scanners",
    },
    {
      view: "help",
      selector: ".setup-card:nth-of-type(1) .tip",
      text:
        "Printing tip: The reader must support Windows’ Print action. If direct printing does not start, " +
        "try a desktop reader such as Adobe Acrobat Reader.",
    },
  ];

  it.each(TEXTS)("$selector reads exactly '$text'", async ({ view, selector, text }) => {
    const wrapper = await mountAt(view);
    expect(wrapper.get(selector).element.textContent).toBe(text);
  });

  it.each(["home", "help"])("%s view: every button is of type button, no links", async (view) => {
    const wrapper = await mountAt(view);
    for (const b of wrapper.findAll("button")) expect(b.attributes("type")).toBe("button");
    expect(wrapper.findAll("a")).toHaveLength(0);
    for (const svg of wrapper.findAll("svg")) {
      expect(svg.attributes("aria-hidden")).toBe("true");
      expect(svg.attributes("viewBox")).toBe("0 0 24 24");
    }
  });
});

describe("help links", () => {
  it.each(GUIDES)("$text opens exactly its address", async ({ text, url }) => {
    const wrapper = await mountAt("help");
    await buttonByText(wrapper, text).trigger("click");
    await flushPromises();
    const invoke = window.ambrelin.invoke;
    expect(invoke).toHaveBeenCalledTimes(1);
    const [cmd, args, options] = invoke.mock.calls[0];
    expect(cmd).toBe("plugin:opener|open_url");
    expect(args).toStrictEqual({ url });
    expect(Object.hasOwn(args, "with")).toBe(false);
    expect(options).toBeUndefined();
  });

  it("starts a new call for every click, before the first has settled", async () => {
    window.ambrelin.invoke.mockImplementation(() => new Promise(() => {}));
    const wrapper = await mountAt("help");
    const guide = buttonByText(wrapper, GUIDES[1].text);
    await guide.trigger("click");
    await guide.trigger("click");
    expect(window.ambrelin.invoke).toHaveBeenCalledTimes(2);
  });

  const FAILURES = [
    {
      name: "the command is rejected",
      arrange: () => {
        const error = new Error("not allowed");
        window.ambrelin.invoke.mockRejectedValue(error);
        return error;
      },
    },
    {
      name: "the script bridge is missing",
      arrange: () => {
        delete window.ambrelin;
        return expect.any(Error);
      },
    },
  ];

  it.each(FAILURES)("logs and changes nothing when $name", async ({ arrange }) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const error = arrange();
    const wrapper = await mountAt("help");
    const before = wrapper.html();
    const guide = buttonByText(wrapper, GUIDES[0].text);

    await guide.trigger("click");
    await flushPromises();
    expect(logged).toHaveBeenCalledTimes(1);
    expect(logged).toHaveBeenCalledWith("Could not open help link", error);
    expect(wrapper.html()).toBe(before);

    await guide.trigger("click");
    await flushPromises();
    expect(logged).toHaveBeenCalledTimes(2);
    expect(wrapper.html()).toBe(before);
  });
});
