// Restarting the application process, once an update is in place.
import { backend } from "../api/adapter";

export async function relaunch(): Promise<void> {
  await backend().invoke("shell:process.restart", {});
}
