// Fails when the interface's modules import one another in a circle, naming
// the modules of each circle in order. Reads the import and export-from
// statements (type-only ones too: a circle of types is still a circle) and
// follows relative specifiers only; packages cannot import us back.
//
// usage: node scripts/check-import-circles.mjs DIR
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";

const root = resolve(process.argv[2] ?? "desktop/ui/src");
const sourceFile = /\.(ts|tsx|js|jsx|mjs)$/;
const tryEndings = ["", ".ts", ".tsx", ".js", ".jsx", ".mjs", "/index.ts", "/index.tsx", "/index.js"];
const staticImport = /(?:^|[\s;}])(?:import|export)\s+(?:type\s+)?(?:[^'"`;]*?\sfrom\s*)?["']([^"']+)["']/g;
const dynamicImport = /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g;

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === "node_modules" ? [] : sources(path);
    return sourceFile.test(name) ? [path] : [];
  });
}

function withoutComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, "");
}

function resolveSpecifier(from, specifier) {
  if (!specifier.startsWith("./") && !specifier.startsWith("../")) return null;
  const base = resolve(dirname(from), specifier);
  for (const ending of tryEndings) {
    const path = base + ending;
    if (existsSync(path) && statSync(path).isFile()) return path;
  }
  return null;
}

function importsOf(file) {
  const text = withoutComments(readFileSync(file, "utf8"));
  const found = new Set();
  for (const pattern of [staticImport, dynamicImport]) {
    for (const match of text.matchAll(pattern)) {
      const target = resolveSpecifier(file, match[1]);
      if (target) found.add(target);
    }
  }
  return [...found].sort();
}

const graph = new Map(sources(root).sort().map((file) => [file, importsOf(file)]));
const state = new Map(); // absent: unseen, 1: on the current path, 2: done
const path = [];
const circles = [];

function visit(file) {
  state.set(file, 1);
  path.push(file);
  for (const next of graph.get(file) ?? []) {
    if (state.get(next) === 1) circles.push([...path.slice(path.indexOf(next)), next]);
    else if (!state.has(next)) visit(next);
  }
  path.pop();
  state.set(file, 2);
}

for (const file of graph.keys()) if (!state.has(file)) visit(file);
for (const circle of circles) {
  console.log(`import circle: ${circle.map((f) => relative(process.cwd(), f)).join(" -> ")}`);
}
process.exit(circles.length ? 1 : 0);
