// Pictures of the app window in the page: loading one, and cutting out an area given in page pixels.
export function loadImage(src) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("the app window could not be read as an image"));
    img.src = src;
  });
}

// The area `rect` of the page (x, y, width, height in page pixels), `margin` px wider on every side, cut out of
// a picture of the window, answered as { png (a data URL), width, height } in the picture's own pixels. The
// scale is the picture's width over the window's; an origin outside the picture becomes its top-left corner.
// The area is cut to what the picture holds, or, with `fill`, keeps its whole size and what the picture holds
// of it is stretched over it.
export async function cropWindowPicture(src, rect, { margin = 0, fill = false } = {}) {
  const img = await loadImage(src);
  const scale = img.naturalWidth / Math.max(1, window.innerWidth) || 1;
  let ox = Math.max(0, Math.round((rect.x - margin) * scale));
  let oy = Math.max(0, Math.round((rect.y - margin) * scale));
  if (ox >= img.naturalWidth || oy >= img.naturalHeight) {
    ox = 0;
    oy = 0;
  }
  const wanted = {
    width: Math.max(1, Math.round((rect.width + 2 * margin) * scale)),
    height: Math.max(1, Math.round((rect.height + 2 * margin) * scale)),
  };
  const held = {
    width: Math.max(1, Math.min(wanted.width, img.naturalWidth - ox)),
    height: Math.max(1, Math.min(wanted.height, img.naturalHeight - oy)),
  };
  const { width, height } = fill ? wanted : held;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("this machine could not prepare the snapshot");
  ctx.drawImage(img, ox, oy, held.width, held.height, 0, 0, width, height);
  return { png: canvas.toDataURL("image/png"), width, height };
}
