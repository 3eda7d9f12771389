// Temporary start-up page: says who it is and shows and focuses its window.
import "./style.css";
import { currentWindow, getVersion } from "./ipc.js";

async function start() {
  const app = document.getElementById("app");
  const title = document.createElement("h1");
  title.textContent = "TESSARIVOLTA";
  const version = document.createElement("p");
  version.className = "version";
  app.append(title, version);
  try {
    version.textContent = "v" + (await getVersion());
  } catch (err) {
    version.textContent = String(err);
  }
  const win = currentWindow();
  await win.show();
  await win.setFocus();
}

start().catch((err) => console.error(err));
