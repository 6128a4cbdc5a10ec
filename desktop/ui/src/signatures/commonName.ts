// The common name (CN) of a distinguished name such as "CN=Ann, O=Velora".

const CN = /(?:^|,)\s*CN=([^,]*)/;

/** The first CN's value, trimmed; the whole text, trimmed, when it names none. */
export function commonNameOf(dn: string): string {
  const match = CN.exec(dn);
  return (match ? match[1] : dn).trim();
}
