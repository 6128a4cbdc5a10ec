// The command bar of the workspace: the tab row with the collapse chevron,
// and the selected tab's groups of buttons drawn from the ribbon model. The
// selected tab is its only state; every button calls one callback of the root.
import { useState } from "react";
import { Icon } from "../common/Icon";
import { buttonLook, FONT_FAMILIES, FONT_SIZES, groupVisible, RIBBON, RIBBON_TABS } from "./ribbonModel";
import type { RibbonButton, RibbonState, RibbonTab } from "./ribbonModel";

export interface FontControls {
  embeddedFontLabel: string | null;
  inputFontSize: number;
  fontFamily: string;
  fontBold: boolean;
  fontItalic: boolean;
  fontUnderline: boolean;
  onFontFamilyChange: (family: string) => void;
  onFontSizeChange: (size: number) => void;
  onFontBoldChange: (on: boolean) => void;
  onFontItalicChange: (on: boolean) => void;
  onFontUnderlineChange: (on: boolean) => void;
}

export interface RibbonProps {
  state: RibbonState;
  /** The root's callbacks by name (onNew, onOpen, ...). */
  callbacks: Record<string, () => void>;
  onToolChange: (tool: string) => void;
  onConvert: (format: string) => void;
  font: FontControls;
  collapsed: boolean;
  onToggleCollapsed: () => void;
}

const ICON_COLOURS: Record<string, string> = {
  blue: "text-blue-600", green: "text-green-600", darkgreen: "text-green-800", red: "text-red-600",
  orange: "text-orange-500", purple: "text-purple-600", yellow: "text-yellow-500", indigo: "text-indigo-600",
  darkindigo: "text-indigo-800", slate: "text-slate-600",
};

function ButtonView({ button, state, onPress }: { button: RibbonButton; state: RibbonState; onPress: () => void }) {
  const look = buttonLook(button, state);
  if (!look.visible) return null;
  const colour = ICON_COLOURS[button.color ?? "slate"] ?? ICON_COLOURS.slate;
  const looks = look.active ? "border-blue-400 bg-blue-50 shadow-inner" : "border-transparent hover:bg-gray-200";
  const size = button.small ? "h-8 flex-row gap-1 px-2 text-xs" : "h-14 w-[68px] flex-col justify-center text-[11px]";
  return (
    <button type="button" title={look.tooltip} disabled={!look.enabled} aria-pressed={look.active || undefined}
      onClick={onPress}
      className={`flex items-center rounded border ${size} ${looks} disabled:cursor-not-allowed disabled:opacity-50`}>
      <Icon name={button.icon} size={button.small ? 16 : 24} className={colour} />
      <span className="leading-tight">{button.label}</span>
    </button>
  );
}

function FontGroup({ font }: { font: FontControls }) {
  const toggle = (on: boolean) => `h-7 w-7 rounded border ${on ? "border-blue-400 bg-blue-50 shadow-inner" : "border-gray-300 bg-white"}`;
  return (
    <div className="flex flex-col justify-center gap-1 px-1 text-xs">
      <div className="flex gap-1">
        <select aria-label="Font family" value={font.fontFamily} className="rounded border border-gray-300 bg-white"
          title={font.embeddedFontLabel ? `Document font: ${font.embeddedFontLabel}` : "Font family"}
          onChange={(e) => font.onFontFamilyChange(e.target.value)}>
          {FONT_FAMILIES.map((family) => <option key={family}>{family}</option>)}
        </select>
        <select aria-label="Font size" title="Font size" value={font.inputFontSize}
          className="rounded border border-gray-300 bg-white" onChange={(e) => font.onFontSizeChange(Number(e.target.value))}>
          {FONT_SIZES.map((size) => <option key={size} value={size}>{size}</option>)}
        </select>
      </div>
      <div className="flex gap-1">
        <button type="button" title="Bold" className={`${toggle(font.fontBold)} font-bold`}
          onClick={() => font.onFontBoldChange(!font.fontBold)}>B</button>
        <button type="button" title="Italic" className={`${toggle(font.fontItalic)} font-serif italic`}
          onClick={() => font.onFontItalicChange(!font.fontItalic)}>I</button>
        <button type="button" title="Underline" className={`${toggle(font.fontUnderline)} underline`}
          onClick={() => font.onFontUnderlineChange(!font.fontUnderline)}>U</button>
      </div>
    </div>
  );
}

/** Consecutive small buttons stack two to a column. */
function columns(buttons: RibbonButton[]): RibbonButton[][] {
  const out: RibbonButton[][] = [];
  for (const button of buttons) {
    const last = out[out.length - 1];
    if (button.small && last && last.length === 1 && last[0].small && !last[0].separatorAfter) last.push(button);
    else out.push([button]);
  }
  return out;
}

export function Ribbon(props: RibbonProps) {
  const [tab, setTab] = useState<RibbonTab>("Home");
  const { state } = props;
  const press = (button: RibbonButton) => {
    const action = button.action;
    if ("tool" in action) props.onToolChange(action.tool);
    else if ("convert" in action) props.onConvert(action.convert);
    else props.callbacks[action.callback]?.();
  };
  const plainRow = tab === "AI";
  return (
    <div data-testid="ribbon" data-collapsed={props.collapsed} data-tab={tab} className="select-none">
      <div className="flex items-center bg-frame text-sm" role="tablist">
        {RIBBON_TABS.map((name) => {
          const selected = name === tab;
          const look = name === "File"
            ? "bg-accent text-white hover:bg-accent-hover"
            : selected ? "border-t-2 border-accent bg-bar font-semibold text-gray-900" : "text-gray-300 hover:text-white";
          return (
            <button key={name} type="button" role="tab" aria-selected={selected} onClick={() => setTab(name)}
              className={`px-4 py-1.5 ${look}`}>{name}</button>
          );
        })}
        <span className="flex-1" />
        <button type="button" className="px-3 text-gray-300 hover:text-white" onClick={props.onToggleCollapsed}
          title={props.collapsed ? "Expand ribbon" : "Collapse ribbon"}>{props.collapsed ? "⌄" : "⌃"}</button>
      </div>
      {!props.collapsed && (
        <div data-testid="ribbon-panel"
          className={`flex overflow-x-auto border-b border-gray-300 bg-bar px-2 ${plainRow ? "py-2" : "h-[88px]"}`}>
          {RIBBON[tab].filter((group) => groupVisible(group, state)).map((group) => (
            <div key={group.caption} data-group={group.caption}
              className="flex shrink-0 flex-col border-r border-gray-300 px-2 last:border-r-0">
              <div className={`flex items-center gap-0.5 ${plainRow ? "" : "h-[68px]"}`}>
                {group.font && <FontGroup font={props.font} />}
                {columns(group.buttons).map((column) => (
                  <div key={column[0].label} className={`flex ${column[0].small ? "flex-col" : ""} ${column[column.length - 1].separatorAfter ? "mr-1 border-r border-gray-300 pr-1" : ""}`}>
                    {column.map((button) => (
                      <ButtonView key={button.label} button={button} state={state} onPress={() => press(button)} />
                    ))}
                  </div>
                ))}
              </div>
              {!plainRow && <div className="text-center text-[10px] uppercase tracking-wide text-gray-500">{group.caption}</div>}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
