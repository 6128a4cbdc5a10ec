// Small PDF files written here for the browser tests: pages with a title line
// and coloured boxes in Helvetica, an information dictionary with any title,
// optionally an outline, a text field and page labels; qpdf makes linearized
// and encrypted copies.
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

function escapePdfText(text) {
  return text.replace(/[\\()]/g, (c) => `\\${c}`);
}

function pageContent(index, heading) {
  const colours = ["0.90 0.29 0.18", "0.17 0.47 0.85", "0.20 0.65 0.33"];
  return [
    `${colours[index % 3]} rg 72 520 200 120 re f`,
    "0.3 0.3 0.3 RG 2 w 300 520 m 540 640 l S",
    `0 g BT /F1 28 Tf 72 700 Td (${escapePdfText(heading)}) Tj ET`,
    `BT /F1 14 Tf 72 480 Td (Page ${index + 1} of the browser test document.) Tj ET`,
  ].join("\n");
}

/** A page holding only a 1-bit white image larger than the page, as a scanner makes. */
function scannedPage(add, pageTree, [width, height]) {
  const [w, h] = [Math.ceil(width * 1.5), Math.ceil(height * 1.5)];
  const samples = deflateSync(Buffer.alloc(Math.ceil(w / 8) * h, 0xff)).toString("latin1");
  const image = add(`<< /Type /XObject /Subtype /Image /Width ${w} /Height ${h} /ColorSpace /DeviceGray ` +
    `/BitsPerComponent 1 /Filter /FlateDecode /Length ${samples.length} >>\nstream\n${samples}\nendstream`);
  const content = `q ${width} 0 0 ${height} 0 0 cm /Im1 Do Q`;
  const stream = add(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  return add(`<< /Type /Page /Parent ${pageTree} 0 R /MediaBox [0 0 ${width} ${height}] ` +
    `/Resources << /XObject << /Im1 ${image} 0 R >> >> /Contents ${stream} 0 R >>`);
}

/** An RGB image of deterministic noise (which no filter shrinks much), `side` pixels square. */
function noiseImage(add, side) {
  const samples = Buffer.alloc(side * side * 3);
  let seed = 12345;
  for (let i = 0; i < samples.length; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    samples[i] = seed >>> 24;
  }
  const data = deflateSync(samples).toString("latin1");
  return add(`<< /Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceRGB ` +
    `/BitsPerComponent 8 /Filter /FlateDecode /Length ${data.length} >>\nstream\n${data}\nendstream`);
}

/**
 * A chain of `depth` bookmarks below the item `parent`, each the only child of
 * the one before, all to `page`; returns the parent's /First and /Last keys.
 */
function outlineChain(add, objects, parent, depth, page) {
  const chain = Array.from({ length: depth }, () => add(""));
  chain.forEach((id, level) => {
    const up = level === 0 ? parent : chain[level - 1];
    const down = level + 1 < depth ? `/First ${chain[level + 1]} 0 R /Last ${chain[level + 1]} 0 R /Count 1 ` : "";
    objects[id - 1] = `<< /Title (Level ${level + 1}) /Parent ${up} 0 R /Dest [${page} 0 R /Fit] ${down}>>`;
  });
  return `/First ${chain[0]} 0 R /Last ${chain[0]} 0 R /Count 1 `;
}

/** A note (text annotation) with a drawn appearance: a yellow square. */
function textNote(add) {
  const drawing = "1 0.9 0.2 rg 0 0 20 20 re f";
  const appearance = add(`<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length ${drawing.length} >>\n` +
    `stream\n${drawing}\nendstream`);
  return add(`<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (A note) /F 4 /AP << /N ${appearance} 0 R >> >>`);
}

/** Runs of two letters, 50 a row, spread over the page. */
function denseRuns(n) {
  const rows = Array.from({ length: n }, (_, k) => `1 0 0 1 ${20 + (k % 50) * 11} ${20 + Math.floor(k / 50) * 7} Tm (ab) Tj`);
  return `BT /F1 6 Tf ${rows.join(" ")} ET`;
}

function formWidget({ name, kind, rect, options = [], readOnly = false }, page) {
  const type = { text: "/FT /Tx", check: "/FT /Btn /V /Off /AS /Off", combo: "/FT /Ch" }[kind];
  const flags = (readOnly ? 1 : 0) | (kind === "combo" ? 1 << 17 : 0);
  const choices = kind === "combo" ? ` /Opt [${options.map((o) => `(${escapePdfText(o)})`).join(" ")}]` : "";
  return `<< /Type /Annot /Subtype /Widget ${type} /T (${escapePdfText(name)}) /Ff ${flags}${choices} ` +
    `/Rect [${rect.join(" ")}] /P ${page} 0 R /F 4 >>`;
}

/**
 * The bytes of a PDF with `pages` pages of `size` points and the given document
 * title. `heading` is one text or a function of the page index; `outline` lists
 * {title, page (null: none), depth (a chain of that many bookmarks below it)} items, `field` names a text field {name, page}, `labels` a
 * /PageLabels number tree entry such as "<< /S /r /St 3 >>" from page 1;
 * `scannedFirstPage` makes page 1 a white image at 1.5 pixels a point, no text;
 * `image` {dpi, inches} draws a noise image that size and resolution on page 1;
 * `note` adds a text annotation with an appearance to page 1; a `field` may carry a `value`;
 * `form` lists fields on page 1: {name, kind ("text", "check" or "combo"),
 * rect [x1, y1, x2, y2], options (combo), readOnly}; `highlights` puts that
 * many small highlight annotations on page 1, in rows; `baseFont` names the
 * standard font of the text (a Times page: "Times-Roman"); `runs` adds that
 * many short text runs to page 1, in a grid of 6 pt type; `xmp` is the text of
 * the catalog's metadata stream and `version` the header's PDF version.
 */
export function makePdf({
  pages = 1, title = "Browser test", heading = "Velora test page", size = [612, 792], rotate = 0,
  outline = [], field = null, labels = null, scannedFirstPage = false, image = null, note = false, form = [],
  highlights = 0, baseFont = "Helvetica", runs = 0, xmp = null, version = "1.7",
} = {}) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add("");
  const pageTree = add("");
  const font = add(`<< /Type /Font /Subtype /Type1 /BaseFont /${baseFont} /Encoding /WinAnsiEncoding >>`);
  const kids = [];
  for (let i = 0; i < pages; i++) {
    if (i === 0 && scannedFirstPage) {
      kids.push(scannedPage(add, pageTree, size));
      continue;
    }
    let content = pageContent(i, typeof heading === "function" ? heading(i) : heading);
    if (i === 0 && runs) content += `\n${denseRuns(runs)}`;
    let xobjects = "";
    if (i === 0 && image) {
      const points = image.inches * 72;
      xobjects = ` /XObject << /Im1 ${noiseImage(add, Math.round(image.dpi * image.inches))} 0 R >>`;
      content += `\nq ${points} 0 0 ${points} 72 300 cm /Im1 Do Q`;
    }
    const stream = add(`<< /Length ${Buffer.byteLength(content, "latin1")} >>\nstream\n${content}\nendstream`);
    const annots = i === 0 && note ? ` /Annots [${textNote(add)} 0 R]` : "";
    kids.push(add(`<< /Type /Page /Parent ${pageTree} 0 R /MediaBox [0 0 ${size[0]} ${size[1]}] ` +
      `/Rotate ${rotate} /Resources << /Font << /F1 ${font} 0 R >>${xobjects} >> /Contents ${stream} 0 R${annots} >>`));
  }
  let extras = "";
  if (outline.length) {
    const root = add("");
    const items = outline.map(() => add(""));
    outline.forEach((item, i) => {
      const links = [i > 0 && `/Prev ${items[i - 1]} 0 R`, i + 1 < items.length && `/Next ${items[i + 1]} 0 R`];
      const dest = item.page === null ? "" : `/Dest [${kids[item.page]} 0 R /Fit] `;
      const nested = item.depth ? outlineChain(add, objects, items[i], item.depth, kids[0]) : "";
      objects[items[i] - 1] = `<< /Title (${escapePdfText(item.title)}) /Parent ${root} 0 R ` +
        `${dest}${nested}${links.filter(Boolean).join(" ")} >>`;
    });
    objects[root - 1] = `<< /Type /Outlines /First ${items[0]} 0 R /Last ${items.at(-1)} 0 R /Count ${items.length} >>`;
    extras += ` /Outlines ${root} 0 R`;
  }
  if (field) {
    const value = field.value === undefined ? "" : ` /V (${escapePdfText(field.value)})`;
    const widget = add(`<< /Type /Annot /Subtype /Widget /FT /Tx /T (${escapePdfText(field.name)})${value} ` +
      `/Rect [72 100 272 124] /P ${kids[field.page]} 0 R /F 4 >>`);
    const pageObject = objects[kids[field.page] - 1];
    objects[kids[field.page] - 1] = pageObject.includes("/Annots [")
      ? pageObject.replace("/Annots [", `/Annots [${widget} 0 R `)
      : pageObject.replace(/>>$/, `/Annots [${widget} 0 R] >>`);
    const appearance = value ? ` /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv ${font} 0 R >> >>` : "";
    extras += ` /AcroForm << /Fields [${widget} 0 R]${appearance} >>`;
  }
  if (highlights) {
    const marks = Array.from({ length: highlights }, (_, i) => {
      const [x, y] = [20 + (i % 50) * 11, 20 + Math.floor(i / 50) * 11];
      return add(`<< /Type /Annot /Subtype /Highlight /Rect [${x} ${y} ${x + 8} ${y + 8}] ` +
        `/QuadPoints [${x} ${y + 8} ${x + 8} ${y + 8} ${x} ${y} ${x + 8} ${y}] /C [1 1 0] /F 4 >>`);
    });
    objects[kids[0] - 1] = objects[kids[0] - 1].replace(/>>$/, `/Annots [${marks.map((m) => `${m} 0 R`).join(" ")}] >>`);
  }
  if (form.length) {
    const widgets = form.map((f) => add(formWidget(f, kids[0])));
    objects[kids[0] - 1] = objects[kids[0] - 1].replace(/>>$/, `/Annots [${widgets.map((w) => `${w} 0 R`).join(" ")}] >>`);
    extras += ` /AcroForm << /Fields [${widgets.map((w) => `${w} 0 R`).join(" ")}] /DA (/Helv 0 Tf 0 g) >>`;
  }
  if (labels) extras += ` /PageLabels << /Nums [0 ${labels}] >>`;
  if (xmp !== null) {
    const length = Buffer.byteLength(xmp, "latin1");
    extras += ` /Metadata ${add(`<< /Type /Metadata /Subtype /XML /Length ${length} >>\nstream\n${xmp}\nendstream`)} 0 R`;
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pageTree} 0 R${extras} >>`;
  objects[pageTree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${pages} >>`;
  const info = add(`<< /Title (${escapePdfText(title)}) /Producer (browser tests) >>`);

  let out = `%PDF-${version}\n%\xe2\xe3\xcf\xd3\n`;
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, "latin1"));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, "latin1");
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R /Info ${info} 0 R >>\n`;
  out += `startxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

export function writePdf(path, options) {
  writeFileSync(path, makePdf(options));
  return path;
}

function qpdf(args) {
  const run = spawnSync("qpdf", args, { encoding: "utf8" });
  if (run.error) throw new Error(`qpdf is needed for this fixture: ${run.error.message}`);
  if (run.status !== 0 && run.status !== 3) throw new Error(`qpdf ${args.join(" ")}: ${run.stderr}`);
}

/** A linearized copy of a PDF written by writePdf. */
export function linearize(input, output) {
  qpdf(["--linearize", input, output]);
  return output;
}

/** An AES-256 copy that opens only with the user password. */
export function encrypt(input, output, password) {
  qpdf(["--encrypt", password, `${password}-owner`, "256", "--", input, output]);
  return output;
}
