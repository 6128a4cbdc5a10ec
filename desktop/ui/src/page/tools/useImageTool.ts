// The image of the image tool while it is loaded: picked once by itself when
// the tool is chosen, kept for further placements, released on "Done", on
// Escape and when the tool is left.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../api/helpers";
import type { ShowToast } from "../../app/toasts";
import { pickImage } from "./imagePicker";
import type { LoadedImage } from "./imagePicker";

export interface ShownImage extends LoadedImage {
  url: string;
}

export const IMAGE_LOADED = "Click to place at original size, or drag to fit (Shift to stretch). Esc when done.";
export const CHOOSE_IMAGE = "Click on the page to choose an image";

export function useImageTool(tool: string, toast: ShowToast) {
  const [image, setImage] = useState<ShownImage | null>(null);
  const pickerOpen = useRef(false);
  const autoOpened = useRef(false);
  const toastRef = useRef(toast);
  toastRef.current = toast;

  const release = useCallback(() => {
    setImage((old) => {
      if (old) URL.revokeObjectURL(old.url);
      return null;
    });
  }, []);

  const pick = useCallback(async () => {
    if (pickerOpen.current) return;
    pickerOpen.current = true;
    try {
      const loaded = await pickImage();
      if (!loaded) return toastRef.current(CHOOSE_IMAGE, "info");
      const url = URL.createObjectURL(new Blob([loaded.bytes as BlobPart]));
      setImage((old) => {
        if (old) URL.revokeObjectURL(old.url);
        return { ...loaded, url };
      });
      toastRef.current(IMAGE_LOADED, "info");
    } catch (error) {
      toastRef.current(`Failed to load image: ${errorText(error)}`, "error");
    } finally {
      pickerOpen.current = false;
    }
  }, []);

  useEffect(() => {
    if (tool !== "insertImage") {
      autoOpened.current = false;
      release();
    } else if (!autoOpened.current) {
      autoOpened.current = true;
      void pick();
    }
  }, [tool, pick, release]);

  useEffect(() => {
    if (!image) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") release();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [image, release]);

  const change = useCallback(() => {
    release();
    void pick();
  }, [pick, release]);

  return { image, pick, release, change };
}

export type ImageTool = ReturnType<typeof useImageTool>;
