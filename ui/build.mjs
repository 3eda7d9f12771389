// Bundles the front end into one page, one style sheet and one script:
//   node build.mjs <out-dir>
// writes <out-dir>/index.html, <out-dir>/assets/index-<hash>.js and <out-dir>/assets/index-<hash>.css.
// The script entry is src/main.js; it imports the style sheet (src/style.css), whose bundle becomes the one
// style sheet. index.html refers to the sources (/src/main.js, /src/style.css); those references are
// rewritten to the built names.
import * as esbuild from "esbuild";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(process.argv[2] ?? path.join(here, "dist"));

rmSync(outDir, { recursive: true, force: true });
mkdirSync(path.join(outDir, "assets"), { recursive: true });

// The hosted account service's address and publishable key and the website's address are build settings,
// taken from the environment (see the README); the page treats an empty address or key as "not configured".
const buildSetting = (name) => JSON.stringify((process.env[name] ?? "").trim());
const define = {
  __TESSA_ACCOUNT_URL__: buildSetting("TESSA_ACCOUNT_URL"),
  __TESSA_ACCOUNT_KEY__: buildSetting("TESSA_ACCOUNT_KEY"),
  __TESSA_WEBSITE_URL__: buildSetting("TESSA_WEBSITE_URL"),
};

const result = await esbuild.build({
  entryPoints: [{ in: path.join(here, "src/main.js"), out: "index" }],
  bundle: true,
  format: "esm",
  target: ["es2020"],
  minify: true,
  legalComments: "none",
  charset: "utf8",
  entryNames: "assets/[name]-[hash]",
  assetNames: "assets/[name]-[hash]",
  outdir: outDir,
  metafile: true,
  define,
  logLevel: "warning",
});

let script = null;
let style = null;
for (const [file, info] of Object.entries(result.metafile.outputs)) {
  if (!info.entryPoint) continue;
  script = file;
  style = info.cssBundle ?? null;
}
if (!script) throw new Error("build: esbuild produced no script");
if (!style) throw new Error("build: src/main.js must import the style sheet (src/style.css)");

const toKey = (file) => "/" + path.relative(outDir, path.resolve(file)).split(path.sep).join("/");
let html = readFileSync(path.join(here, "index.html"), "utf8");
const replace = (from, to) => {
  if (!html.includes(from)) throw new Error(`build: index.html lacks ${from}`);
  html = html.replace(from, to);
};
replace('src="/src/main.js"', `src="${toKey(script)}"`);
replace('href="/src/style.css"', `href="${toKey(style)}"`);
writeFileSync(path.join(outDir, "index.html"), html);
