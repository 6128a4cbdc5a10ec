import { afterEach, describe, expect, it, vi } from "vitest";
import { setBackend } from "../../src/api/adapter";
import * as api from "../../src/api/commands";
import { recorderBackend } from "../../src/api/recorder";
import type { RecorderScript } from "../../src/api/recorder";
import { commonNameOf } from "../../src/signatures/commonName";
import { certificateDetails } from "../../src/signatures/DigitalIdTab";
import { signaturePositionPresets } from "../../src/signatures/positionPresets";
import { digitalPlacementToast } from "../../src/signatures/SignatureDialogs";
import {
  inkOnly, joinRgbAlpha, LEGACY_SIGNATURES_KEY, migrateLegacySignatures, removeSignatureBackground, shrinkSignature,
  splitRgbAlpha,
} from "../../src/signatures/signatureImage";
import type { Pixels } from "../../src/signatures/signatureImage";
import { parseSignaturePages } from "../../src/signatures/signaturePages";

afterEach(() => {
  setBackend(null);
  vi.restoreAllMocks();
});

function image(width: number, height: number, paint: (x: number, y: number) => [number, number, number, number?]): Pixels {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b, a = 255] = paint(x, y);
      data.set([r, g, b, a], 4 * (y * width + x));
    }
  }
  return { width, height, data };
}

const alphaAt = (p: Pixels, x: number, y: number) => p.data[4 * (y * p.width + x) + 3];

// 40 x 3: sx = 2, sy = 1. Odd columns of the top and bottom rows are black
// but only column 39 is sampled (by the side walk), twice: 2 black samples
// of 46, so the background is round(44 * 255 / 46) = 244. The middle row
// holds probes at a known distance from it (red lowered by d).
const PROBES = [0, 40, 70, 80, 100];
const photo = (probeAlpha = 255) => image(40, 3, (x, y) => {
  if (y !== 1) return x % 2 ? [0, 0, 0] : [255, 255, 255];
  if (x === 39 || x === 0) return [255, 255, 255];
  if (x <= PROBES.length) return [244 - PROBES[x - 1], 244, 244, x === 4 ? probeAlpha : 255];
  return [255, 255, 255];
});
const probeAlphas = (p: Pixels) => PROBES.map((_, i) => alphaAt(p, i + 1, 1));

describe("removeSignatureBackground", () => {
  it("measures from the sampled border's rounded mean and ramps alpha over the outer 40 % of the threshold", () => {
    // T = 100: d <= 60 clears, 70 -> round(10/40*255) = 64, 80 -> 128, 100 stays.
    expect(probeAlphas(removeSignatureBackground(photo(), 100, true))).toEqual([0, 0, 64, 128, 255]);
  });

  it("keeps a lower alpha already there inside the ramp", () => {
    expect(alphaAt(removeSignatureBackground(photo(90), 100, true), 4, 1)).toBe(90);
  });

  it("with smooth edges off makes only fully transparent or unchanged pixels", () => {
    const before = photo(90);
    const after = removeSignatureBackground(before, 100, false);
    expect(probeAlphas(after)).toEqual([0, 0, 0, 0, 255]);
    for (let i = 3; i < after.data.length; i += 4) expect([0, before.data[i]]).toContain(after.data[i]);
    expect(after.data.filter((_, i) => i % 4 !== 3)).toEqual(before.data.filter((_, i) => i % 4 !== 3));
  });

  it("clears more of a light background as the sensitivity rises", () => {
    const cleared = (t: number) => {
      const out = removeSignatureBackground(photo(), t, false);
      return out.data.filter((v, i) => i % 4 === 3 && v === 0).length;
    };
    expect(cleared(50)).toBeLessThan(cleared(100));
    expect(cleared(100)).toBeLessThan(cleared(350));
    expect(probeAlphas(removeSignatureBackground(photo(), 350, false))).toEqual([0, 0, 0, 0, 0]);
  });
});

describe("image hand-over", () => {
  it("splits RGBA into RGB and alpha planes in base64, rows top to bottom", () => {
    const split = splitRgbAlpha(image(2, 1, (x) => (x ? [4, 5, 6, 0] : [1, 2, 3, 255])));
    expect(split).toEqual({ rgbBase64: btoa("\x01\x02\x03\x04\x05\x06"), alphaBase64: btoa("\xff\x00"), width: 2, height: 1 });
    expect(joinRgbAlpha(split.rgbBase64, split.alphaBase64, 2, 1)?.data).toEqual(new Uint8ClampedArray([1, 2, 3, 255, 4, 5, 6, 0]));
    expect(joinRgbAlpha(split.rgbBase64, split.alphaBase64, 3, 1)).toBeNull();
  });

  it("makes the pad's paper transparent: all three channels above 240", () => {
    const pad = inkOnly(image(3, 1, (x) => [[241, 241, 241], [240, 255, 255], [0, 0, 0]][x] as [number, number, number]));
    expect([0, 1, 2].map((x) => alphaAt(pad, x, 0))).toEqual([0, 255, 255]);
  });

  it.each([
    [1200, 10, 1200, 10],
    [1201, 4, 601, 2],
    [2401, 3, 801, 1],
    [10, 3601, 3, 901],
  ])("shrinks %i x %i to %i x %i as the backend does", (w, h, ow, oh) => {
    const out = shrinkSignature(image(w, h, () => [10, 20, 30]));
    expect([out.width, out.height]).toEqual([ow, oh]);
  });

  it("averages blocks by alpha and keeps a thin opaque stroke opaque", () => {
    // 2402 x 2: factor 3. The first block holds one opaque black pixel among clear white ones.
    const out = shrinkSignature(image(2402, 2, (x, y) => (x === 0 && y === 0 ? [0, 0, 0, 255] : [255, 255, 255, x < 3 ? 0 : 120])));
    expect(Array.from(out.data.slice(0, 8))).toEqual([0, 0, 0, 255, 255, 255, 255, 120]);
  });
});

describe("migrateLegacySignatures", () => {
  const entry = (name: string, w = 1) => ({ name, rgbBase64: btoa("\x01\x02\x03"), alphaBase64: btoa("\x80"), imgWidth: w, imgHeight: 1 });
  const storage = (value: string | null) => {
    const store = new Map(value === null ? [] : [[LEGACY_SIGNATURES_KEY, value]]);
    return { getItem: (k: string) => store.get(k) ?? null, removeItem: (k: string) => void store.delete(k), store };
  };

  it("stores every entry as PNG and removes the key, even after a failed entry", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const local = storage(JSON.stringify([entry("A"), entry("Broken", 5), entry("B")]));
    const saved: unknown[] = [];
    await migrateLegacySignatures({
      storage: local, encodePng: async (p) => `png:${Array.from(p.data).join(",")}`,
      save: async (...args) => void saved.push(args),
    });
    expect(saved).toEqual([["A", "png:1,2,3,128", 1, 1], ["B", "png:1,2,3,128", 1, 1]]);
    expect(local.store.has(LEGACY_SIGNATURES_KEY)).toBe(false);
    expect(error.mock.calls.map((c) => c[0])).toEqual(["Failed to migrate legacy signature:"]);
  });

  it.each([[null], ["not json"], ["{}"], ["[]"]])("does nothing for %j", async (value) => {
    const save = vi.fn();
    await migrateLegacySignatures({ storage: storage(value), encodePng: async () => "", save });
    expect(save).not.toHaveBeenCalled();
  });
});

describe("pages, names and presets", () => {
  it.each([
    ["0-2", [0, 1]], ["7", []], ["3-1", []], ["2, 2, 1", [0, 1]], ["1-5, 8", [0, 1, 2, 3, 4]], ["x, 2-y, 4", [3]],
    ["", []],
  ])("range %j on five pages gives %j", (text, pages) => {
    expect(parseSignaturePages("range", text as string, 2, 5)).toEqual(pages);
  });

  it("gives the page shown or every page", () => {
    expect(parseSignaturePages("current", "1-3", 2, 5)).toEqual([2]);
    expect(parseSignaturePages("all", "", 2, 3)).toEqual([0, 1, 2]);
  });

  it.each([
    ["O=x, CN=a b , C=DE", "a b"], ["CN=Ann Signer,O=Velora", "Ann Signer"], ["  O=Velora, C=FR ", "O=Velora, C=FR"],
    ["O=ACN=x, CN=y", "y"],
  ])("commonNameOf(%j) is %j", (dn, cn) => {
    expect(commonNameOf(dn)).toBe(cn);
  });

  it("places the six presets on a Letter page", () => {
    expect(signaturePositionPresets(612, 792).map(({ key, x, y, width, height }) => [key, x, y, width, height])).toEqual([
      ["footer-left", 36, 36, 180, 60], ["footer-center", 216, 36, 180, 60], ["footer-right", 396, 36, 180, 60],
      ["header-left", 36, 696, 180, 60], ["header-center", 216, 696, 180, 60], ["header-right", 396, 696, 180, 60],
    ]);
    expect(signaturePositionPresets(500, 700)[0].width).toBe(150);
  });
});

describe("digital ID", () => {
  it("describes a certificate row's validity, key, holder and a missing key", () => {
    const base = { thumbprint: "t", not_before: "2026-01-02T00:00:00Z", not_after: "2027-01-02T00:00:00Z" };
    expect(certificateDetails({ ...base, key_algorithm: "RSA", token_label: "t", on_token: true, store: "t", has_private_key: true }))
      .toBe("Valid 2026-01-02 — 2027-01-02 · RSA · t");
    expect(certificateDetails({ ...base, on_token: true, store: "tok", has_private_key: false }))
      .toBe("Valid 2026-01-02 — 2027-01-02 · USB token · tok · no private key");
    expect(certificateDetails({ ...base, key_algorithm: null, store: "System" })).toBe("Valid 2026-01-02 — 2027-01-02 · System");
  });

  it("lists token certificates without an empty module path or PIN", async () => {
    const script: RecorderScript = { answers: { list_pkcs11_certificates: { value: { certificates: [] } } } };
    setBackend(recorderBackend(script));
    await api.listPkcs11Certificates();
    await api.listPkcs11Certificates("", "1234");
    await api.listPkcs11Certificates("/m.so", "");
    expect(script.calls?.map((c) => c.args)).toEqual([{}, { pin: "1234" }, { modulePath: "/m.so" }]);
  });

  it("says how many pages a digital signature will be stamped on", () => {
    const request = { request: { method: "pfx" as const, pfxPath: "", pfxPassword: "" }, signerName: "", reason: "", location: "" };
    expect(digitalPlacementToast({ ...request, pageIndices: [0] }))
      .toBe("Draw a rectangle on the page where you want to place the digital signature");
    expect(digitalPlacementToast({ ...request, pageIndices: [0, 2] }))
      .toBe("Draw a rectangle on the page where you want to place the digital signature (will be stamped on 2 pages)");
  });
});
