// The annotation list of the shown page, asked again at every change of the
// page or of a render counter; a failure keeps the previous list and an answer
// overtaken by a newer trigger is dropped.
import { useEffect, useState } from "react";
import { getAnnotations } from "../../api/commands";
import type { AnnotationInfo } from "../../api/types";

export function useAnnotations(pageIndex: number, renderKey: string) {
  const [annotations, setAnnotations] = useState<AnnotationInfo[]>([]);
  useEffect(() => {
    let current = true;
    getAnnotations(pageIndex).then((list) => {
      if (current) setAnnotations(list);
    }, () => {});
    return () => {
      current = false;
    };
  }, [pageIndex, renderKey]);
  return [annotations, setAnnotations] as const;
}

/** Whether the annotation can be named to the backend: generation 0 counts. */
export function hasObjectId(a: Pick<AnnotationInfo, "obj_id" | "obj_gen">): a is { obj_id: number; obj_gen: number } {
  return a.obj_id != null && a.obj_gen != null;
}
