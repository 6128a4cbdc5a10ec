// The HTML export read by chromium: every span starts where pdftotext's
// word box starts and its top lies inside that box; a hostile font name
// fetches nothing, while a plain url() in a control page does.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { needsCommands, openBrowser, startHost, tempDir } from "./harness.mjs";

function wordBoxes(pdf) {
  const run = spawnSync("pdftotext", ["-bbox", pdf, "-"], { encoding: "utf8" });
  if (run.error) throw new Error(`pdftotext is needed: ${run.error.message}`);
  const pages = [];
  for (const page of run.stdout.split("<page ").slice(1)) {
    pages.push([...page.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)]
      .map((m) => ({ xMin: +m[1], yMin: +m[2], xMax: +m[3], yMax: +m[4], text: m[5] })));
  }
  return pages;
}

/** A one-page PDF in Helvetica under the given /BaseFont name. */
function pdfWithFontName(path, baseFont) {
  const content = "BT /F1 24 Tf 72 700 Td (Injected) Tj ET";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    `<< /Type /Font /Subtype /Type1 /BaseFont /${baseFont} /Encoding /WinAnsiEncoding >>`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let out = "%PDF-1.7\n";
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  writeFileSync(path, out, "latin1");
  return path;
}

async function exportHtml(host, pdf, html) {
  assert.ok((await host.invoke("open_pdf", { path: pdf })).ok !== undefined);
  const written = await host.invoke("convert_to_html", { savePath: html });
  assert.equal(typeof written.ok, "number", JSON.stringify(written));
  return html;
}

test("spans stand where pdftotext finds their words", async (t) => {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf", "convert_to_html"]))) return;
  const pdf = writePdf(join(dir, "doc.pdf"), { pages: 3, size: [595.28, 841.89], heading: (i) => `Heading number ${i + 1}` });
  const html = await exportHtml(host, pdf, join(dir, "doc.html"));
  const page = await (await openBrowser(t)).newPage();
  await page.goto(pathToFileURL(html).href);
  const spans = await page.$$eval(".page", (pages) => pages.map((p) => {
    const box = p.getBoundingClientRect();
    return [...p.querySelectorAll("span.text")].map((s) => {
      const r = s.getBoundingClientRect();
      return { text: s.textContent, left: r.left - box.left, top: r.top - box.top };
    });
  }));
  const words = wordBoxes(pdf);
  assert.equal(spans.length, 3);
  assert.equal(words.length, 3);
  let checked = 0;
  spans.forEach((pageSpans, p) => {
    assert.ok(pageSpans.length >= 2, `page ${p + 1} has its lines`);
    for (const span of pageSpans) {
      const first = span.text.split(" ")[0];
      const word = words[p].find((w) => w.text === first && Math.abs(w.xMin - span.left) <= 1);
      assert.ok(word, `page ${p + 1}: "${span.text}" at ${span.left} has no word box starting within 1 px`);
      assert.ok(span.top >= word.yMin && span.top <= word.yMax, `"${span.text}" top ${span.top} outside ${word.yMin}…${word.yMax}`);
      checked++;
    }
  });
  assert.ok(checked >= 6);
});

test("a hostile font name fetches nothing; a plain url() does", async (t) => {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf", "convert_to_html"]))) return;
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    res.end("x");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => server.close());
  const target = `http://127.0.0.1:${server.address().port}`;

  // ');background:url(TARGET/leak);x:(' with PDF name escapes for the delimiters.
  const hostile = `A#27#29;background:url#28${target.replace(/\//g, "#2F")}#2Fleak#29;x:#28#27`;
  const html = await exportHtml(host, pdfWithFontName(join(dir, "hostile.pdf"), hostile), join(dir, "hostile.html"));
  const context = await openBrowser(t);
  const page = await context.newPage();
  await page.goto(pathToFileURL(html).href, { waitUntil: "load" });
  assert.equal(await page.locator("span.text").count(), 1);
  assert.deepEqual(requests, []);

  const control = join(dir, "control.html");
  writeFileSync(control, `<!DOCTYPE html><div style="width:10px;height:10px;background:url(${target}/control)"></div>`);
  await page.goto(pathToFileURL(control).href, { waitUntil: "load" });
  assert.deepEqual(requests, ["/control"]);
});
