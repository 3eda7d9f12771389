// Draws the program's icons (packaging/icons/*.png): a rounded square in the accent colour with a white
// "T". Run again after changing the drawing:  node packaging/draw-icons.mjs
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

const ACCENT = [15, 157, 118];

function crc32(buf) {
  let c;
  let crc = 0xffffffff;
  for (let n = 0; n < buf.length; n++) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

// Coverage of pixel (x, y) by the shape, sampled 4 x 4.
function coverage(size, x, y, inside) {
  let hits = 0;
  for (let i = 0; i < 4; i++) for (let j = 0; j < 4; j++) if (inside((x + (i + 0.5) / 4) / size, (y + (j + 0.5) / 4) / size)) hits++;
  return hits / 16;
}

const square = (u, v) => {
  const r = 0.22;
  const m = 0.04;
  const cx = Math.min(Math.max(u, m + r), 1 - m - r);
  const cy = Math.min(Math.max(v, m + r), 1 - m - r);
  return (u - cx) ** 2 + (v - cy) ** 2 <= r * r && u >= m && u <= 1 - m && v >= m && v <= 1 - m;
};
const letter = (u, v) => (v >= 0.26 && v <= 0.38 && u >= 0.27 && u <= 0.73) || (u >= 0.44 && u <= 0.56 && v >= 0.26 && v <= 0.76);

function png(size) {
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) {
      const a = coverage(size, x, y, square);
      const w = coverage(size, x, y, (u, v) => square(u, v) && letter(u, v));
      const px = ACCENT.map((c) => Math.round(c * (1 - w / Math.max(a, 1e-9)) + 255 * (w / Math.max(a, 1e-9))));
      row.set([...px, Math.round(a * 255)], 1 + x * 4);
    }
    rows.push(row);
  }
  const head = Buffer.alloc(13);
  head.writeUInt32BE(size, 0);
  head.writeUInt32BE(size, 4);
  head.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", head),
    chunk("IDAT", zlib.deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const out = path.join(import.meta.dirname, "icons");
fs.mkdirSync(out, { recursive: true });
for (const [name, size] of [["32x32.png", 32], ["128x128.png", 128], ["128x128@2x.png", 256]]) {
  fs.writeFileSync(path.join(out, name), png(size));
}
