// The layout playgrounds of the CSS reference: topics, their controls and
// recipes, and the code (Tailwind classes, plain CSS, HTML) a state gives.

export type Css = Record<string, string | number>;
export type TopicState = Record<string, string>;

export interface Option {
  value: string;
  label: string;
  title?: string;
  /** Classes and CSS; Position's placement depends on the chosen offset, so they may read the state. */
  tw: string | ((s: TopicState) => string);
  css: Css | ((s: TopicState) => Css);
}

export interface Control {
  id: string;
  label: string;
  target: "box" | "item" | "none";
  help: string;
  options: Option[];
}

export interface Recipe {
  name: string;
  note: string;
  state: TopicState;
}

export type TopicId = "flex" | "grid" | "position" | "spacing" | "sizing" | "typography" | "display";

export interface Topic {
  id: TopicId;
  label: string;
  itemName: string;
  controls: Control[];
  recipes: Recipe[];
}

const rem = (n: number) => (n === 0 ? "0rem" : `${n / 4}rem`);
const o = (value: string, label: string, tw: Option["tw"], css: Option["css"], title?: string): Option => ({
  value,
  label,
  tw,
  css,
  ...(title ? { title } : {}),
});
const none = (value: string, label: string, title?: string) => o(value, label, "", {}, title);
const gapOptions = (steps: number[]) => steps.map((n) => o(String(n), String(n), `gap-${n}`, { gap: rem(n) }, rem(n)));
const counts = (ns: number[]) => ns.map((n) => none(String(n), String(n)));

const offsetCss = (s: TopicState) => {
  const n = Number(s.offset ?? "0");
  return n === 0 ? "0" : `${n / 4}rem`;
};
const offsetTw = (side: string, s: TopicState) => {
  const n = Number(s.offset ?? "0");
  return n < 0 ? `-${side}-${-n}` : `${side}-${n}`;
};

export const TOPICS: Topic[] = [
  {
    id: "flex",
    label: "Flex",
    itemName: "Item 2",
    controls: [
      {
        id: "direction",
        label: "Direction",
        target: "box",
        help: "The main axis: items run in a row or a column, optionally reversed.",
        options: [
          o("row", "Row", "flex-row", { flexDirection: "row" }),
          o("col", "Column", "flex-col", { flexDirection: "column" }),
          o("row-reverse", "Row ←", "flex-row-reverse", { flexDirection: "row-reverse" }),
          o("col-reverse", "Column ↑", "flex-col-reverse", { flexDirection: "column-reverse" }),
        ],
      },
      {
        id: "justify",
        label: "Justify (main axis)",
        target: "box",
        help: "How the free space on the main axis is shared between and around the items.",
        options: [
          o("start", "Start", "justify-start", { justifyContent: "flex-start" }),
          o("center", "Center", "justify-center", { justifyContent: "center" }),
          o("end", "End", "justify-end", { justifyContent: "flex-end" }),
          o("between", "Between", "justify-between", { justifyContent: "space-between" }, "First and last at the edges, equal space between"),
          o("around", "Around", "justify-around", { justifyContent: "space-around" }),
          o("evenly", "Evenly", "justify-evenly", { justifyContent: "space-evenly" }),
        ],
      },
      {
        id: "align",
        label: "Align (cross axis)",
        target: "box",
        help: "Where items sit across the main axis; stretch makes them fill it.",
        options: [
          o("stretch", "Stretch", "items-stretch", { alignItems: "stretch" }),
          o("start", "Start", "items-start", { alignItems: "flex-start" }),
          o("center", "Center", "items-center", { alignItems: "center" }),
          o("end", "End", "items-end", { alignItems: "flex-end" }),
          o("baseline", "Baseline", "items-baseline", { alignItems: "baseline" }),
        ],
      },
      {
        id: "wrap",
        label: "Wrap",
        target: "box",
        help: "Whether items may flow onto new lines when they do not fit.",
        options: [o("nowrap", "No wrap", "flex-nowrap", { flexWrap: "nowrap" }), o("wrap", "Wrap", "flex-wrap", { flexWrap: "wrap" })],
      },
      { id: "gap", label: "Gap", target: "box", help: "Space between items; each step is 0.25rem.", options: gapOptions([0, 2, 4, 6, 8]) },
      { id: "items", label: "Items", target: "none", help: "How many items the preview shows.", options: counts([1, 2, 3, 5, 8]) },
      {
        id: "child",
        label: "Item 2",
        target: "item",
        help: "A setting on the second item alone: grow into free space, keep a fixed width, push the rest away, or align itself.",
        options: [
          none("none", "As is"),
          o("grow", "Grow", "flex-1", { flex: "1 1 0%" }),
          o("fixed", "Fixed 10rem", "w-40 flex-none", { flex: "none", width: "10rem" }),
          o("push", "Push right", "ml-auto", { marginLeft: "auto" }),
          o("self", "Self end", "self-end", { alignSelf: "flex-end" }),
        ],
      },
    ],
    recipes: [
      { name: "Center anything", note: "One child in the middle, both ways", state: { justify: "center", align: "center", items: "1" } },
      { name: "Navbar", note: "Logo left, links right: ml-auto on the first link", state: { align: "center", gap: "4", items: "3", child: "push" } },
      { name: "Sidebar + content", note: "A fixed side and a growing main area", state: { items: "2", gap: "4", child: "grow" } },
      { name: "Tags that wrap", note: "Chips flow onto new lines", state: { wrap: "wrap", gap: "2", items: "8", align: "start" } },
      { name: "Vertical stack", note: "Items one under another with even space", state: { direction: "col", gap: "2", items: "3", align: "stretch" } },
      { name: "Spread out", note: "First and last at the edges", state: { justify: "between", align: "center", items: "3" } },
    ],
  },
  {
    id: "grid",
    label: "Grid",
    itemName: "Item 1",
    controls: [
      {
        id: "cols",
        label: "Columns",
        target: "box",
        help: "Equal columns, or as many 10rem columns as fit (auto-fill).",
        options: [
          ...[1, 2, 3, 4, 6].map((n) => o(String(n), String(n), `grid-cols-${n}`, { gridTemplateColumns: `repeat(${n}, minmax(0, 1fr))` })),
          o("fill", "Auto-fill", "grid-cols-[repeat(auto-fill,minmax(10rem,1fr))]", { gridTemplateColumns: "repeat(auto-fill, minmax(10rem, 1fr))" }),
        ],
      },
      { id: "gap", label: "Gap", target: "box", help: "Space between cells; each step is 0.25rem.", options: gapOptions([0, 2, 4, 6]) },
      {
        id: "place",
        label: "Place items",
        target: "box",
        help: "Where each item sits inside its cell.",
        options: [
          none("stretch", "Stretch"),
          o("start", "Start", "place-items-start", { placeItems: "start" }),
          o("center", "Center", "place-items-center", { placeItems: "center" }),
          o("end", "End", "place-items-end", { placeItems: "end" }),
        ],
      },
      {
        id: "flow",
        label: "Flow",
        target: "box",
        help: "How items fill the grid: row by row, filling holes (dense), or column by column.",
        options: [
          none("row", "Row"),
          o("dense", "Dense", "grid-flow-row-dense", { gridAutoFlow: "row dense" }),
          o("col", "Column", "grid-flow-col grid-rows-3", { gridAutoFlow: "column", gridTemplateRows: "repeat(3, minmax(0, 1fr))" }),
        ],
      },
      { id: "items", label: "Items", target: "none", help: "How many items the preview shows.", options: counts([1, 4, 6, 9, 12]) },
      {
        id: "colspan",
        label: "Item 1 columns",
        target: "item",
        help: "How many columns the first item spans.",
        options: [
          none("1", "1"),
          o("2", "2", "col-span-2", { gridColumn: "span 2 / span 2" }),
          o("3", "3", "col-span-3", { gridColumn: "span 3 / span 3" }),
          o("full", "Full", "col-span-full", { gridColumn: "1 / -1" }),
        ],
      },
      {
        id: "rowspan",
        label: "Item 1 rows",
        target: "item",
        help: "How many rows the first item spans.",
        options: [none("1", "1"), o("2", "2", "row-span-2", { gridRow: "span 2 / span 2" }), o("3", "3", "row-span-3", { gridRow: "span 3 / span 3" })],
      },
    ],
    recipes: [
      { name: "Card grid that fits", note: "Auto-fill columns: no breakpoints needed", state: { cols: "fill", gap: "4", items: "6" } },
      {
        name: "Featured gallery",
        note: "A 2×2 first tile, dense filling",
        state: { cols: "4", gap: "2", items: "9", flow: "dense", colspan: "2", rowspan: "2" },
      },
      { name: "Header across", note: "The first item spans the whole row", state: { cols: "3", gap: "4", items: "4", colspan: "full" } },
      { name: "Center in a cell", note: "place-items-center: the shortest way to centre", state: { cols: "1", items: "1", place: "center" } },
      { name: "Dashboard 2 × 2", note: "Four equal tiles", state: { cols: "2", gap: "4", items: "4" } },
    ],
  },
  {
    id: "position",
    label: "Position",
    itemName: "The box",
    controls: [
      {
        id: "position",
        label: "Position",
        target: "item",
        help: "static follows the flow; relative moves it but keeps its space; absolute places it against the nearest positioned parent; sticky stays in view while its parent scrolls.",
        options: ["static", "relative", "absolute", "sticky"].map((p) => o(p, p[0]!.toUpperCase() + p.slice(1), p, { position: p })),
      },
      {
        id: "place",
        label: "Place",
        target: "item",
        help: "Which edges the offsets apply to.",
        options: [
          o(
            "top-left",
            "Top left",
            (s) => `${offsetTw("top", s)} ${offsetTw("left", s)}`,
            (s) => ({ top: offsetCss(s), left: offsetCss(s) }),
          ),
          o(
            "top-right",
            "Top right",
            (s) => `${offsetTw("top", s)} ${offsetTw("right", s)}`,
            (s) => ({ top: offsetCss(s), right: offsetCss(s) }),
          ),
          o(
            "bottom-right",
            "Bottom right",
            (s) => `${offsetTw("bottom", s)} ${offsetTw("right", s)}`,
            (s) => ({ bottom: offsetCss(s), right: offsetCss(s) }),
          ),
          o("center", "Center", "left-1/2 top-1/2 -translate-x-1/2 -translate-y-1/2", { top: "50%", left: "50%", transform: "translate(-50%, -50%)" }),
          o(
            "fill",
            "Fill",
            (s) => offsetTw("inset", s),
            (s) => ({ inset: offsetCss(s) }),
          ),
        ],
      },
      {
        id: "offset",
        label: "Offset",
        target: "none",
        help: "The distance from the chosen edges; negative pushes it outside.",
        options: [none("0", "0"), none("2", "2", "0.5rem"), none("4", "4", "1rem"), none("-2", "−2", "-0.5rem: outside the edge")],
      },
      {
        id: "z",
        label: "Stack (z-index)",
        target: "item",
        help: "Which layer wins where positioned elements overlap.",
        options: [none("auto", "Auto"), o("0", "z-0", "z-0", { zIndex: 0 }), o("20", "z-20", "z-20", { zIndex: 20 })],
      },
    ],
    recipes: [
      { name: "Badge on a corner", note: "absolute, top right, negative offset", state: { position: "absolute", place: "top-right", offset: "-2", z: "20" } },
      { name: "Overlay", note: "absolute inset-0 over the whole frame", state: { position: "absolute", place: "fill", offset: "0", z: "20" } },
      { name: "Centered modal", note: "top/left 50% and translate back", state: { position: "absolute", place: "center", z: "20" } },
      { name: "Sticky header", note: "sticky top-0: scroll the frame", state: { position: "sticky", place: "top-left", offset: "0", z: "20" } },
      { name: "Nudge", note: "relative moves it but keeps its space", state: { position: "relative", place: "top-left", offset: "4" } },
    ],
  },
  {
    id: "spacing",
    label: "Spacing & box",
    itemName: "The box",
    controls: [
      {
        id: "padding",
        label: "Padding",
        target: "item",
        help: "Space inside the border.",
        options: [none("0", "0"), ...[2, 4, 8].map((n) => o(String(n), String(n), `p-${n}`, { padding: rem(n) }))],
      },
      {
        id: "border",
        label: "Border",
        target: "item",
        help: "The border's width.",
        options: [
          none("0", "None"),
          o("1", "1px", "border", { borderWidth: 1, borderStyle: "solid" }),
          o("2", "2px", "border-2", { borderWidth: 2, borderStyle: "solid" }),
          o("4", "4px", "border-4", { borderWidth: 4, borderStyle: "solid" }),
        ],
      },
      {
        id: "margin",
        label: "Margin",
        target: "item",
        help: "Space outside the border.",
        options: [
          none("0", "0"),
          o("2", "2", "m-2", { margin: "0.5rem" }),
          o("4", "4", "m-4", { margin: "1rem" }),
          o("auto", "mx-auto", "mx-auto", { marginLeft: "auto", marginRight: "auto" }, "Centre horizontally (needs a width)"),
        ],
      },
      {
        id: "width",
        label: "Width",
        target: "item",
        help: "The box's width.",
        options: [
          none("auto", "Auto"),
          o("48", "w-48", "w-48", { width: "12rem" }, "12rem = 192px"),
          o("fit", "Fit", "w-fit", { width: "fit-content" }, "As wide as the content"),
        ],
      },
      {
        id: "sizing",
        label: "Box sizing",
        target: "item",
        help: "Whether the width includes padding and border (border box, Tailwind's default) or not.",
        options: [o("border", "Border box", "", { boxSizing: "border-box" }), o("content", "Content box", "box-content", { boxSizing: "content-box" })],
      },
      {
        id: "radius",
        label: "Corners",
        target: "item",
        help: "Rounded corners.",
        options: [
          none("none", "None"),
          o("md", "md", "rounded-md", { borderRadius: "0.375rem" }),
          o("xl", "xl", "rounded-xl", { borderRadius: "0.75rem" }),
          o("full", "Full", "rounded-full", { borderRadius: "9999px" }),
        ],
      },
    ],
    recipes: [
      { name: "Card", note: "Padding, a 1px border, rounded", state: { padding: "4", border: "1", radius: "xl", margin: "0", width: "auto" } },
      { name: "Pill button", note: "rounded-full on a fit-width box", state: { padding: "2", border: "0", radius: "full", width: "fit" } },
      { name: "Centered block", note: "A width plus mx-auto", state: { width: "48", margin: "auto", padding: "4", border: "1", radius: "md" } },
      {
        name: "Content-box surprise",
        note: "Same w-48, but padding and border are added on top",
        state: { width: "48", padding: "8", border: "4", sizing: "content" },
      },
    ],
  },
  {
    id: "sizing",
    label: "Sizing & images",
    itemName: "The image",
    controls: [
      {
        id: "width",
        label: "Width",
        target: "item",
        help: "The image's width.",
        options: [
          o("full", "Full", "w-full", { width: "100%" }),
          o("half", "1/2", "w-1/2", { width: "50%" }),
          o("64", "w-64", "w-64", { width: "16rem" }, "16rem = 256px"),
          o("32", "w-32", "w-32", { width: "8rem" }, "8rem = 128px"),
          o("max", "max-w-xs", "w-full max-w-xs", { width: "100%", maxWidth: "20rem" }, "Full width, but at most 20rem"),
        ],
      },
      {
        id: "aspect",
        label: "Aspect ratio",
        target: "item",
        help: "A fixed shape; the height follows the width.",
        options: [
          none("auto", "Natural"),
          o("square", "1:1", "aspect-square", { aspectRatio: "1 / 1" }),
          o("video", "16:9", "aspect-video", { aspectRatio: "16 / 9" }),
          o("43", "4:3", "aspect-[4/3]", { aspectRatio: "4 / 3" }),
          o("tall", "3:4", "aspect-[3/4]", { aspectRatio: "3 / 4" }),
        ],
      },
      {
        id: "fit",
        label: "Object fit",
        target: "item",
        help: "How the picture fills a box of another shape: stretched, cropped (cover), whole (contain) or at its own size.",
        options: [
          none("fill", "Fill"),
          o("cover", "Cover", "object-cover", { objectFit: "cover" }),
          o("contain", "Contain", "object-contain", { objectFit: "contain" }),
          o("none", "None", "object-none", { objectFit: "none" }),
        ],
      },
      {
        id: "radius",
        label: "Corners",
        target: "item",
        help: "Rounded corners.",
        options: [none("none", "None"), o("lg", "lg", "rounded-lg", { borderRadius: "0.5rem" }), o("full", "Full", "rounded-full", { borderRadius: "9999px" })],
      },
    ],
    recipes: [
      { name: "Cover image", note: "Full width, 16:9, cropped to fit", state: { width: "full", aspect: "video", fit: "cover", radius: "lg" } },
      { name: "Avatar", note: "Square, cover, rounded-full", state: { width: "32", aspect: "square", fit: "cover", radius: "full" } },
      { name: "Logo in a box", note: "contain: never cropped", state: { width: "64", aspect: "square", fit: "contain", radius: "none" } },
      {
        name: "Stretched (the mistake)",
        note: "A fixed ratio without object-fit distorts",
        state: { width: "64", aspect: "square", fit: "fill", radius: "none" },
      },
      { name: "Capped width", note: "Full width on phones, at most 20rem", state: { width: "max", aspect: "auto", fit: "fill", radius: "none" } },
    ],
  },
  {
    id: "typography",
    label: "Typography",
    itemName: "The text",
    controls: [
      {
        id: "size",
        label: "Size",
        target: "item",
        help: "Font size; each size brings its own line height.",
        options: (
          [
            ["xs", "0.75rem", "1rem"],
            ["sm", "0.875rem", "1.25rem"],
            ["base", "1rem", "1.5rem"],
            ["lg", "1.125rem", "1.75rem"],
            ["2xl", "1.5rem", "2rem"],
            ["4xl", "2.25rem", "2.5rem"],
          ] as const
        ).map(([v, size, lh]) => o(v, v, `text-${v}`, { fontSize: size, lineHeight: lh })),
      },
      {
        id: "weight",
        label: "Weight",
        target: "item",
        help: "How heavy the letters are.",
        options: [
          o("normal", "400", "font-normal", { fontWeight: 400 }),
          o("medium", "500", "font-medium", { fontWeight: 500 }),
          o("semibold", "600", "font-semibold", { fontWeight: 600 }),
          o("bold", "700", "font-bold", { fontWeight: 700 }),
        ],
      },
      {
        id: "leading",
        label: "Line height",
        target: "item",
        help: "Space between lines; by default it comes with the size.",
        options: [
          none("size", "From size"),
          o("tight", "Tight", "leading-tight", { lineHeight: 1.25 }),
          o("normal", "Normal", "leading-normal", { lineHeight: 1.5 }),
          o("relaxed", "Relaxed", "leading-relaxed", { lineHeight: 1.625 }),
          o("loose", "Loose", "leading-loose", { lineHeight: 2 }),
        ],
      },
      {
        id: "tracking",
        label: "Letter spacing",
        target: "item",
        help: "Space between letters.",
        options: [
          none("normal", "Normal"),
          o("tight", "Tight", "tracking-tight", { letterSpacing: "-0.025em" }),
          o("wide", "Wide", "tracking-wide", { letterSpacing: "0.025em" }),
          o("widest", "Widest", "tracking-widest", { letterSpacing: "0.1em" }),
        ],
      },
      {
        id: "align",
        label: "Align",
        target: "item",
        help: "Horizontal alignment of the lines.",
        options: [
          none("left", "Left"),
          o("center", "Center", "text-center", { textAlign: "center" }),
          o("right", "Right", "text-right", { textAlign: "right" }),
          o("justify", "Justify", "text-justify", { textAlign: "justify" }),
        ],
      },
      {
        id: "overflow",
        label: "Long text",
        target: "item",
        help: "What happens to text that does not fit: wrap, cut with an ellipsis, clamp to two lines, or break long words.",
        options: [
          none("wrap", "Wrap"),
          o("truncate", "Truncate", "truncate", { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }),
          o("clamp", "2 lines", "line-clamp-2", { overflow: "hidden", display: "-webkit-box", WebkitBoxOrient: "vertical", WebkitLineClamp: 2 }),
          o("break", "Break words", "break-words", { overflowWrap: "break-word" }),
        ],
      },
      {
        id: "transform",
        label: "Case",
        target: "item",
        help: "Change the case for display; the text itself stays as typed.",
        options: [
          none("none", "As typed"),
          o("upper", "UPPER", "uppercase", { textTransform: "uppercase" }),
          o("cap", "Capitalize", "capitalize", { textTransform: "capitalize" }),
        ],
      },
    ],
    recipes: [
      { name: "Page heading", note: "Large, bold, tight", state: { size: "4xl", weight: "bold", leading: "tight", tracking: "tight" } },
      { name: "Reading text", note: "base size, relaxed lines", state: { size: "base", weight: "normal", leading: "relaxed", tracking: "normal" } },
      { name: "Small label", note: "xs, uppercase, wide letters", state: { size: "xs", weight: "semibold", transform: "upper", tracking: "widest" } },
      { name: "One line with …", note: "truncate", state: { size: "sm", overflow: "truncate" } },
      { name: "Two-line preview", note: "line-clamp-2", state: { size: "base", overflow: "clamp" } },
    ],
  },
  {
    id: "display",
    label: "Display",
    itemName: "Each chip",
    controls: [
      {
        id: "display",
        label: "Display",
        target: "item",
        help: "inline flows with the text and ignores sizes; inline-block flows but takes a size; block takes its own line; hidden removes it.",
        options: [
          o("inline", "Inline", "inline", { display: "inline" }),
          o("inline-block", "Inline-block", "inline-block", { display: "inline-block" }),
          o("block", "Block", "block", { display: "block" }),
          o("flex", "Flex", "flex items-center justify-center", { display: "flex", alignItems: "center", justifyContent: "center" }),
          o("hidden", "Hidden", "hidden", { display: "none" }),
        ],
      },
      {
        id: "size",
        label: "Size",
        target: "item",
        help: "A width and height on each chip.",
        options: [none("none", "None"), o("set", "w-24 h-10", "h-10 w-24", { height: "2.5rem", width: "6rem" })],
      },
    ],
    recipes: [
      { name: "Inline ignores size", note: "width and height do nothing", state: { display: "inline", size: "set" } },
      { name: "Inline-block takes size", note: "in the text, with a size", state: { display: "inline-block", size: "set" } },
      { name: "Blocks stack", note: "each on its own line", state: { display: "block", size: "none" } },
      { name: "Hidden", note: "gone, no space left", state: { display: "hidden", size: "set" } },
    ],
  },
];

export function topicById(id: unknown): Topic {
  return TOPICS.find((t) => t.id === id) ?? TOPICS[0]!;
}

export function chosen(control: Control, state: TopicState): Option {
  return control.options.find((opt) => opt.value === state[control.id]) ?? control.options[0]!;
}

/** The number of items the preview shows. */
export function itemCount(topic: Topic, state: TopicState): number {
  if (state.items && /^\d+$/.test(state.items)) return Number(state.items);
  return topic.id === "grid" ? 6 : 3;
}

export interface Built {
  containerClasses: string;
  itemClasses: string;
  containerStyle: Css;
  itemStyle: Css;
}

export function build(topic: Topic, state: TopicState): Built {
  const box: string[] = topic.id === "flex" ? ["flex"] : topic.id === "grid" ? ["grid"] : [];
  const item: string[] = [];
  const containerStyle: Css = topic.id === "flex" ? { display: "flex" } : topic.id === "grid" ? { display: "grid" } : {};
  const itemStyle: Css = {};
  for (const control of topic.controls) {
    if (control.target === "none") continue;
    const opt = chosen(control, state);
    const tw = typeof opt.tw === "function" ? opt.tw(state) : opt.tw;
    const css = typeof opt.css === "function" ? opt.css(state) : opt.css;
    (control.target === "box" ? box : item).push(tw);
    Object.assign(control.target === "box" ? containerStyle : itemStyle, css);
  }
  return { containerClasses: box.filter(Boolean).join(" "), itemClasses: item.filter(Boolean).join(" "), containerStyle, itemStyle };
}

const UNITLESS = new Set(["zIndex", "fontWeight", "lineHeight", "opacity", "flexGrow", "flexShrink", "WebkitLineClamp"]);

export function cssName(prop: string): string {
  if (prop.startsWith("Webkit"))
    return `-webkit-${prop
      .slice(6)
      .replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)
      .replace(/^-/, "")}`;
  return prop.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);
}

function rule(selector: string, style: Css): string | null {
  const lines = Object.entries(style)
    .filter(([, v]) => v !== "")
    .map(([k, v]) => `  ${cssName(k)}: ${typeof v === "number" && !UNITLESS.has(k) ? `${v}px` : v};`);
  return lines.length === 0 ? null : `${selector} {\n${lines.join("\n")}\n}`;
}

export function tailwindCode(topic: Topic, b: Built): string {
  const lines = [];
  if (b.containerClasses) lines.push(`Container: ${b.containerClasses}`);
  if (b.itemClasses) lines.push(`${topic.itemName}: ${b.itemClasses}`);
  return lines.length > 0 ? lines.join("\n") : "(the defaults: no classes needed)";
}

export function cssCode(topic: Topic, b: Built): string {
  const itemSelector = topic.id === "flex" ? ".container > :nth-child(2)" : topic.id === "grid" ? ".container > :first-child" : ".box";
  const rules = [rule(".container", b.containerStyle), rule(itemSelector, b.itemStyle)].filter((r): r is string => r !== null);
  return rules.length > 0 ? rules.join("\n\n") : "/* the defaults: nothing to write */";
}

export const TYPOGRAPHY_SAMPLE =
  "Good layouts let the words breathe and keep long lines readable. See https://example.com/a/very/long/address/that/does/not/break/by/itself/on-its-own";

export function htmlCode(topic: Topic, state: TopicState, b: Built): string {
  const cls = (c: string) => (c ? ` class="${c}"` : "");
  const I = b.itemClasses;
  switch (topic.id) {
    case "flex":
    case "grid": {
      const n = itemCount(topic, state);
      const mark = topic.id === "flex" ? 1 : 0;
      const kids = Array.from({ length: n }, (_, i) => `  <div${i === mark ? cls(I) : ""}>${topic.id === "flex" ? `Item ${i + 1}` : i + 1}</div>`);
      return `<div${cls(b.containerClasses)}>\n${kids.join("\n")}\n</div>`;
    }
    case "position":
      return `<div class="relative">\n  <div${cls(I)}>The box</div>\n  …\n</div>`;
    case "spacing":
      return `<div${cls(I)}>Content</div>`;
    case "sizing":
      return `<img src="photo.jpg" alt="…"${cls(I)} />`;
    case "typography":
      return `<p${cls(I)}>${TYPOGRAPHY_SAMPLE}</p>`;
    case "display":
      return `<p>Text before <span${cls(I)}>chip 1</span> <span${cls(I)}>chip 2</span> and text after.</p>`;
  }
}

export function breakpointName(width: number): string {
  return width >= 1536 ? "2xl" : width >= 1280 ? "xl" : width >= 1024 ? "lg" : width >= 768 ? "md" : width >= 640 ? "sm" : "below sm";
}

/** The width the preview is drawn at: the pane's for Full, else the chosen width capped by the pane. */
export function previewWidthPx(choice: string, pane: number): number {
  return choice === "full" ? pane : Math.min(Number(choice), pane);
}
