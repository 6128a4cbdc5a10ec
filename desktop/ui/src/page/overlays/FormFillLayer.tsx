// Fill mode: an input over every form field of the shown page. Checkboxes
// and choices write at once; a text field writes when it loses the focus, and
// while it has the focus the root can have it written (before a save, a tab
// switch, a close or a quit), so typing then saving keeps the value.
import { useEffect, useRef, useState } from "react";
import type { CSSProperties } from "react";
import { getFormFields, setFieldValue } from "../../api/commands";
import { errorText } from "../../api/helpers";
import type { FormFieldInfoDto } from "../../api/types";
import { holdPendingEdits } from "../../app/pendingEdits";
import type { ShowToast } from "../../app/toasts";
import type { PageLayerContext } from "../layers";
import { pdfToScreen } from "../mapping";

const READ_ONLY = 1;
// Opaque: the field's own appearance lies under the input, and through a
// see-through box every typed value would show twice.
const INPUT = "absolute border border-blue-400 bg-white text-xs outline-none focus:ring-2 focus:ring-blue-300";

export interface FormFillProps {
  ctx: PageLayerContext;
  toast: ShowToast;
  onFormFieldChange: () => void;
}

export function FormFillLayer({ ctx, toast, onFormFieldChange }: FormFillProps) {
  const [fields, setFields] = useState<FormFieldInfoDto[]>([]);
  const [values, setValues] = useState<Record<string, string>>({});
  const written = useRef<Record<string, string>>({});
  const live = useRef({ toast, onFormFieldChange });
  live.current = { toast, onFormFieldChange };

  useEffect(() => {
    let current = true;
    getFormFields().then((list) => {
      if (!current) return;
      const stored = Object.fromEntries(list.map((f) => [f.name, f.value ?? ""]));
      const before = written.current;
      written.current = { ...stored };
      setFields(list);
      // A value typed but not yet written stays: a refetch that lands while
      // the user types (after a checkbox's write, say) must not take keys back.
      setValues((shown) => Object.fromEntries(Object.entries(stored).map(([name, value]) =>
        [name, name in shown && shown[name] !== before[name] ? shown[name] : value])));
    }, () => current && setFields([]));
    return () => {
      current = false;
    };
  }, [ctx.externalRenderKey]);

  // The input shows the new value at once; a failed write puts the last written one back.
  const write = async (name: string, value: string) => {
    const before = written.current[name];
    if (before === value) return;
    setValues((map) => ({ ...map, [name]: value }));
    try {
      await setFieldValue(name, value);
      written.current[name] = value;
      live.current.onFormFieldChange();
    } catch (error) {
      setValues((map) => ({ ...map, [name]: before ?? "" }));
      live.current.toast(`Failed to update ${name}: ${errorText(error)}`, "error");
    }
  };

  const stop = (event: { stopPropagation(): void }) => event.stopPropagation();
  return (
    <>
      {fields.filter((f) => f.rect && (f.page_index ?? 0) === ctx.pageIndex).map((field) => {
        const [x1, y1, x2, y2] = field.rect!;
        const box = pdfToScreen(Math.min(x1, x2), Math.min(y1, y2), Math.abs(x2 - x1), Math.abs(y2 - y1), ctx.info, ctx.s);
        const style = { left: box.left, top: box.top, width: Math.max(24, box.width), height: Math.max(18, box.height), zIndex: 25 };
        const common = {
          "data-field": field.name, disabled: (field.flags & READ_ONLY) !== 0, style,
          onMouseDown: stop, onClick: stop,
        };
        const value = values[field.name] ?? "";
        if (field.field_type === "CheckBox") {
          return <input key={field.name} {...common} type="checkbox" className={INPUT} checked={value === "Yes"}
            onChange={(e) => void write(field.name, e.target.checked ? "Yes" : "Off")} />;
        }
        if (field.options.length > 0) {
          return (
            <select key={field.name} {...common} className={INPUT} value={value} onChange={(e) => void write(field.name, e.target.value)}>
              <option value="">—</option>
              {field.options.map((option) => <option key={option} value={option}>{option}</option>)}
            </select>
          );
        }
        return <TextField key={field.name} {...common} value={value} onEdit={(text) => setValues((map) => ({ ...map, [field.name]: text }))}
          onWrite={(text) => write(field.name, text)} />;
      })}
    </>
  );
}

function TextField({ value, onEdit, onWrite, ...rest }: {
  value: string;
  onEdit: (text: string) => void;
  onWrite: (text: string) => Promise<void>;
  disabled: boolean;
  style: CSSProperties;
  onMouseDown: (e: { stopPropagation(): void }) => void;
  onClick: (e: { stopPropagation(): void }) => void;
}) {
  const text = useRef(value);
  text.current = value;
  const release = useRef<(() => void) | null>(null);
  useEffect(() => () => release.current?.(), []);
  return (
    <input {...rest} type="text" className={`${INPUT} px-1`} value={value}
      onChange={(e) => onEdit(e.target.value)}
      onFocus={() => {
        release.current?.();
        release.current = holdPendingEdits(() => onWrite(text.current));
      }}
      onBlur={() => {
        release.current?.();
        release.current = null;
        void onWrite(text.current);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
      }} />
  );
}
