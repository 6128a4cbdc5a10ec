// The application's version, as the shell's application information gives it.
import { backend } from "../api/adapter";

export async function getVersion(): Promise<string> {
  return String(await backend().invoke("shell:app.version", {}));
}
