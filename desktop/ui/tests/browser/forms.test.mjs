// The form-field dialogs against the real backend: a field added in the
// rectangle drawn with the tool, as qpdf reads it, and the fields dialog
// writing every value in one undo step.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { commands, handOver, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog } from "./harness.mjs";

function acroformFields(path) {
  const result = spawnSync("qpdf", ["--json=2", "--json-key=acroform", path], { encoding: "utf8" });
  if (result.error) throw new Error(`qpdf is needed by this test: ${result.error.message}`);
  return JSON.parse(result.stdout).acroform.fields;
}

async function opened(t) {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf_progressive", "add_form_field", "get_form_fields", "set_field_value",
    "begin_undo_group", "end_undo_group", "undo", "save_pdf_and_wait"]))) return null;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  await handOver(host, writePdf(join(dir, "form.pdf"), { pages: 1 }));
  await page.getByTestId("title-file").waitFor();
  const save = async (name) => {
    const path = join(dir, name);
    assert.ok(!("error" in (await host.invoke("save_pdf_and_wait", { path }))));
    return acroformFields(path);
  };
  return { host, page, problems, save, dir };
}

const toast = (page, text) => page.getByRole("status").filter({ hasText: text }).last();

test("a checkbox field goes in the drawn rectangle; a blank name cannot be added", async (t) => {
  const world = await opened(t);
  if (!world) return;
  const { page, save, problems } = world;
  await page.getByRole("tab", { name: "Forms", exact: true }).click();
  await page.getByTestId("ribbon").getByRole("button", { name: "Add Field" }).click();
  // The page at 100 %: 150 dpi, so a point is 150/72 pixels, y counted from the top.
  const s = 150 / 72;
  const image = await page.getByTestId("page-image").boundingBox();
  await page.mouse.move(image.x + 100 * s, image.y + (792 - 700) * s);
  await page.mouse.down();
  await page.mouse.move(image.x + 200 * s, image.y + (792 - 710) * s);
  await page.mouse.move(image.x + 300 * s, image.y + (792 - 720) * s);
  await page.mouse.up();
  const dialog = page.getByRole("dialog", { name: "Add Form Field" });
  await dialog.getByText("Adds a form field on page 1 at the position you selected.").waitFor();
  await dialog.getByLabel("Field name").fill("  ");
  assert.equal(await dialog.getByRole("button", { name: "Add Field" }).isDisabled(), true);
  await dialog.getByLabel("Field name").fill("agree");
  await dialog.getByLabel("Type").selectOption("checkbox");
  await dialog.getByRole("button", { name: "Add Field" }).click();
  await toast(page, 'Added checkbox field "agree"').waitFor();
  assert.equal(await page.locator("[data-tool]").first().getAttribute("data-tool"), "select");
  const field = (await save("added.pdf")).find((f) => f.fullname === "agree");
  assert.ok(field, "the field is in the form");
  const shown = spawnSync("qpdf", [`--show-object=${parseInt(field.object, 10)}`, join(world.dir, "added.pdf")],
    { encoding: "utf8" }).stdout;
  const rect = /\/Rect \[ ([^\]]+) \]/.exec(shown)[1].trim().split(/\s+/).map(Number);
  [100, 700, 300, 720].forEach((v, i) => assert.ok(Math.abs(rect[i] - v) <= 0.5, `rect ${rect}`));
  assert.deepEqual(problems, []);
});

test("the fields dialog writes every field in one undo step", async (t) => {
  const world = await opened(t);
  if (!world) return;
  const { page, host, save, problems } = world;
  for (let i = 1; i <= 5; i++) {
    const reply = await host.invoke("add_form_field", { fieldType: "text", name: `f${i}`, pageIndex: 0,
      x1: 72, y1: 600 - i * 40, x2: 272, y2: 624 - i * 40, options: [] });
    assert.ok(!("error" in reply), JSON.stringify(reply));
  }
  await page.getByRole("tab", { name: "Forms", exact: true }).click();
  await page.getByTestId("ribbon").getByRole("button", { name: "Fields", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Interactive Form Fields" });
  await dialog.getByText("f5 (Text)").waitFor();
  await dialog.getByLabel("f2").fill("<img src=x onerror=alert(1)>");
  await dialog.getByLabel("f4").fill("Lyon");
  await dialog.getByRole("button", { name: "Save Form Data" }).click();
  await toast(page, "5 fields updated").waitFor();
  const log = commands(await host.log()).filter((cmd) => /undo_group|set_field_value/.test(cmd));
  const group = log.slice(log.lastIndexOf("begin_undo_group"), log.lastIndexOf("end_undo_group") + 1);
  assert.deepEqual(group, ["begin_undo_group", ...Array(5).fill("set_field_value"), "end_undo_group"]);
  const values = Object.fromEntries((await save("filled.pdf")).map((f) => [f.fullname, f.value]));
  assert.equal(values.f2, "u:<img src=x onerror=alert(1)>");
  assert.equal(values.f4, "u:Lyon");
  await page.keyboard.press("Control+z");
  await waitForLog(host, (l) => commands(l).includes("undo"), "the undo");
  const undone = Object.fromEntries((await save("undone.pdf")).map((f) => [f.fullname, f.value ?? ""]));
  assert.ok(!String(undone.f2).includes("img") && !String(undone.f4).includes("Lyon"), JSON.stringify(undone));
  await page.getByTestId("ribbon").getByRole("button", { name: "Fields", exact: true }).click();
  await dialog.getByLabel("f2").waitFor();
  assert.equal(await dialog.locator("img").count(), 0);
  assert.deepEqual(problems, []);
});
