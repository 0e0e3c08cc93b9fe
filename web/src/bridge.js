// Calls into the native side through the script bridge that the shell places in every page
// of its window. Without the shell (a plain browser, a test) the call throws.
export function invoke(cmd, args = {}, options) {
  const bridge = window.ambrelin;
  if (typeof bridge?.invoke !== "function") {
    throw new Error("The desktop script bridge is not available");
  }
  return bridge.invoke(cmd, args, options);
}

// Opens an address with the system's default handler for it (the default browser for
// https). No "with" is sent, so the system chooses the program.
export function openUrl(url) {
  return invoke("plugin:opener|open_url", { url });
}
