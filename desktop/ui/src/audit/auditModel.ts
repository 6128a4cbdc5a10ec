// What the audit viewer shows of an entry. Times are read by our own parser:
// the window's script engine need not read RFC 3339 with nine fraction digits.

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:\d{2})$/;

/** Milliseconds since the epoch of an RFC 3339 time, or null when it is not one. */
export function parseTimestamp(text: string): number | null {
  const match = RFC3339.exec(text);
  if (!match) return null;
  const [, year, month, day, hour, minute, second, fraction = "", zone] = match;
  const millis = Number((fraction + "000").slice(0, 3));
  let offsetMinutes = 0;
  if (zone !== "Z") {
    const sign = zone.startsWith("-") ? -1 : 1;
    offsetMinutes = sign * (Number(zone.slice(1, 3)) * 60 + Number(zone.slice(4, 6)));
  }
  const utc = Date.UTC(Number(year), Number(month) - 1, Number(day), Number(hour), Number(minute), Number(second), millis);
  return utc - offsetMinutes * 60_000;
}

/** The time in the local format, or the text itself when it cannot be read. */
export function localTime(text: string): string {
  const ms = parseTimestamp(text);
  return ms === null ? text : new Date(ms).toLocaleString();
}

/** The last part of a path, after its last slash or backslash; "—" for none. */
export function documentName(path: string | null): string {
  if (!path) return "—";
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

export function detailsText(details: unknown): string {
  return JSON.stringify(details) ?? "";
}
