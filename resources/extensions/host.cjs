// kestrun's extension host. It runs one command of a Raycast extension (or the store) and
// speaks to the launcher over standard input and output, one JSON object per line:
// the launcher sends the start message, searches, row choices, back, icon and menu choices
// and replies; the host sends pages of rows, menus, status texts and requests.
//
//   node host.cjs                                  a session (the launcher starts it)
//   node host.cjs install FOLDER|OWNER/NAME ROOT   installs and builds an extension
//
// The extension's commands are bundled with esbuild at install time; "@raycast/api" is
// provided here, on top of a React renderer of its own, and "react" is the host's copy so that
// the extension, its libraries and the host share one React.
"use strict";

const fs = require("fs");
const path = require("path");
const os = require("os");
const Module = require("module");
const childProcess = require("child_process");

// The production builds of React: the development ones are slower and larger.
if (!process.env.NODE_ENV) process.env.NODE_ENV = "production";

const HOST_MODULES = process.env.KESTRUN_HOST_MODULES || path.join(__dirname, "node_modules");
const hostRequire = Module.createRequire(path.join(HOST_MODULES, "_"));

// ---------------------------------------------------------------------------------------
// Protocol

const out = process.stdout;
function send(msg) {
  out.write(JSON.stringify(msg) + "\n");
}

// Whatever an extension logs goes to standard error: standard output is the protocol.
for (const level of ["log", "info", "debug", "warn", "error", "trace"]) {
  console[level] = (...args) => process.stderr.write(args.map(formatArg).join(" ") + "\n");
}
function formatArg(a) {
  if (typeof a === "string") return a;
  if (a instanceof Error) return a.stack || a.message;
  try {
    return JSON.stringify(a);
  } catch {
    return String(a);
  }
}

let nextRequest = 1;
const pending = new Map();
function request(method, params) {
  const id = nextRequest++;
  send({ event: "request", id, method, params: params || {} });
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
}

function unavailable(name) {
  return (..._args) => request("host." + name, {}).then(() => undefined);
}

// ---------------------------------------------------------------------------------------
// Small helpers

function readJSON(file, fallback) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return fallback;
  }
}

function writeJSON(file, value) {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  const tmp = file + ".tmp-" + process.pid;
  fs.writeFileSync(tmp, JSON.stringify(value), { mode: 0o600 });
  fs.renameSync(tmp, file);
}

function textOf(node) {
  if (node == null || node === false) return "";
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (typeof node === "object" && "value" in node) return textOf(node.value);
  return "";
}

function kebab(name) {
  return name
    .replace(/([a-z0-9])([A-Z])/g, "$1-$2")
    .replace(/([A-Z])([A-Z][a-z])/g, "$1-$2")
    .replace(/([a-zA-Z])([0-9])/g, "$1-$2")
    .toLowerCase();
}

const namedColors = {
  "raycast-blue": "#0a84ff",
  "raycast-green": "#30d158",
  "raycast-magenta": "#bf5af2",
  "raycast-orange": "#ff9f0a",
  "raycast-purple": "#5e5ce6",
  "raycast-red": "#ff453a",
  "raycast-yellow": "#ffd60a",
};

function colorText(c) {
  if (!c) return undefined;
  if (typeof c === "object") c = state.dark ? c.dark || c.light : c.light || c.dark;
  if (typeof c !== "string") return undefined;
  if (namedColors[c]) return namedColors[c];
  if (/^#[0-9a-fA-F]{6}$/.test(c)) return c;
  if (/^#[0-9a-fA-F]{3}$/.test(c)) return "#" + [...c.slice(1)].map((x) => x + x).join("");
  return undefined;
}

// The icon sent to kestrun for an Image.ImageLike.
function wireIcon(icon) {
  if (icon == null || icon === false || icon === "") return undefined;
  const name = (s) => (typeof s === "string" ? s.replace(/-16$/, "") : s);
  if (typeof icon === "string") return name(icon);
  if (typeof icon !== "object") return undefined;
  if (icon.fileIcon) return { fileIcon: icon.fileIcon };
  if ("light" in icon || "dark" in icon) return { light: name(icon.light), dark: name(icon.dark) };
  const out = {};
  let source = icon.source;
  if (source && typeof source === "object") source = { light: name(source.light), dark: name(source.dark) };
  else source = name(source);
  if (source !== undefined) out.source = source;
  const tint = colorText(icon.tintColor);
  if (tint) out.tintColor = tint;
  return out;
}

function accessoryText(acc) {
  if (!Array.isArray(acc)) return "";
  return acc
    .map((a) => {
      if (!a || typeof a !== "object") return "";
      const t = a.text ?? a.tag;
      if (t instanceof Date) return t.toLocaleDateString();
      if (t != null) return textOf(t);
      if (a.date instanceof Date) return a.date.toLocaleDateString();
      return "";
    })
    .filter(Boolean)
    .join(" · ");
}

function shortcutText(s) {
  if (!s || typeof s !== "object") return "";
  const mods = Array.isArray(s.modifiers) ? s.modifiers : [];
  return [...mods, s.key].filter(Boolean).join("+");
}

// ---------------------------------------------------------------------------------------
// Session state

const state = {
  dir: "",
  support: "",
  command: "",
  manifest: {},
  dark: false,
  mode: "view",
  stack: [], // navigation: { root, container, page }
  overlay: null, // a page of the host's own (actions, field editing, preferences)
  pageSerial: 0,
  lastSent: "",
  rowMap: new Map(),
  menuMap: new Map(),
  lastMessage: "",
  finished: false,
};


// ---------------------------------------------------------------------------------------
// The renderer: host elements are plain records { type, props, children }.

let React = null;
let Reconciler = null;

function loadReact() {
  if (React) return;
  React = hostRequire("react");
  Reconciler = hostRequire("react-reconciler");
}

let flushQueued = false;
function queueFlush() {
  if (flushQueued) return;
  flushQueued = true;
  setImmediate(() => {
    flushQueued = false;
    flush();
  });
}

function makeRenderer() {
  const constants = hostRequire("react-reconciler/constants");
  const append = (parent, child) => {
    const i = parent.children.indexOf(child);
    if (i >= 0) parent.children.splice(i, 1);
    parent.children.push(child);
  };
  const insert = (parent, child, before) => {
    const i = parent.children.indexOf(child);
    if (i >= 0) parent.children.splice(i, 1);
    const j = parent.children.indexOf(before);
    parent.children.splice(j < 0 ? parent.children.length : j, 0, child);
  };
  const remove = (parent, child) => {
    const i = parent.children.indexOf(child);
    if (i >= 0) parent.children.splice(i, 1);
  };
  return Reconciler({
    supportsMutation: true,
    supportsPersistence: false,
    supportsHydration: false,
    isPrimaryRenderer: true,
    noTimeout: -1,
    scheduleTimeout: setTimeout,
    cancelTimeout: clearTimeout,
    supportsMicrotasks: true,
    scheduleMicrotask: queueMicrotask,
    createInstance: (type, props) => ({ type, props, children: [] }),
    createTextInstance: (text) => ({ type: "#text", props: { text }, children: [] }),
    appendInitialChild: append,
    appendChild: append,
    appendChildToContainer: append,
    insertBefore: insert,
    insertInContainerBefore: insert,
    removeChild: remove,
    removeChildFromContainer: remove,
    finalizeInitialChildren: () => false,
    prepareUpdate: () => true,
    commitUpdate: (inst, _payload, _type, _old, props) => {
      inst.props = props;
    },
    commitTextUpdate: (inst, _old, text) => {
      inst.props = { text };
    },
    commitMount: () => {},
    resetTextContent: () => {},
    shouldSetTextContent: () => false,
    getRootHostContext: () => ({}),
    getChildHostContext: (ctx) => ctx,
    getPublicInstance: (inst) => inst,
    prepareForCommit: () => null,
    resetAfterCommit: () => queueFlush(),
    preparePortalMount: () => {},
    clearContainer: (c) => {
      c.children = [];
    },
    getCurrentEventPriority: () => constants.DefaultEventPriority,
    getInstanceFromNode: () => null,
    beforeActiveInstanceBlur: () => {},
    afterActiveInstanceBlur: () => {},
    prepareScopeUpdate: () => {},
    getInstanceFromScope: () => null,
    detachDeletedInstance: () => {},
    hideInstance: () => {},
    unhideInstance: () => {},
    hideTextInstance: () => {},
    unhideTextInstance: () => {},
  });
}

let renderer = null;

// Mounts an element as a new navigation entry (a page of its own).
function mountPage(element) {
  loadReact();
  if (!renderer) renderer = makeRenderer();
  const container = { type: "#root", props: {}, children: [] };
  const root = renderer.createContainer(container, 0, null, false, null, "", (e) => report(e), null);
  const entry = { root, container, page: "p" + ++state.pageSerial, form: new Map() };
  state.stack.push(entry);
  renderer.updateContainer(
    React.createElement(ErrorBoundary, null, React.createElement(NavigationProvider, { entry }, element)),
    root,
    null,
    null,
  );
  queueFlush();
  return entry;
}

function unmountPage(entry) {
  renderer.updateContainer(null, entry.root, null, null);
}

function report(e) {
  const message = e && e.message ? e.message : String(e);
  process.stderr.write("kestrun extension: " + (e && e.stack ? e.stack : message) + "\n");
  showStatus("Error: " + message);
}

function showStatus(message) {
  state.lastMessage = message;
  send({ event: "status", message });
}

// ---------------------------------------------------------------------------------------
// Components of @raycast/api: each renders a host element of its name. Element props (the
// `actions` of an item, a detail's `metadata`, a list's `searchBarAccessory`) are rendered
// as children so that their components and hooks run.

const elementProps = ["actions", "metadata", "searchBarAccessory", "detail"];

function component(type) {
  const c = function (props) {
    const children = [];
    const rest = {};
    for (const k of Object.keys(props)) {
      if (k === "children") continue;
      if (elementProps.includes(k) && props[k] && React.isValidElement(props[k])) {
        children.push(React.createElement(Slot, { key: "slot-" + k, name: k }, props[k]));
      } else {
        rest[k] = props[k];
      }
    }
    return React.createElement(type, rest, props.children, ...children);
  };
  c.displayName = type;
  return c;
}

function Slot(props) {
  return React.createElement("#slot", { name: props.name }, props.children);
}

class ErrorBoundaryBase {}
let ErrorBoundary = null;
let NavigationProvider = null;
let NavigationContext = null;

function defineComponents() {
  loadReact();
  ErrorBoundary = class extends React.Component {
    constructor(p) {
      super(p);
      this.state = { error: null };
    }
    static getDerivedStateFromError(error) {
      return { error };
    }
    componentDidCatch(error) {
      report(error);
    }
    render() {
      if (this.state.error) {
        return React.createElement("Detail", {
          markdown: "# Something went wrong\n\n" + String(this.state.error.message || this.state.error),
        });
      }
      return this.props.children;
    }
  };
  NavigationContext = React.createContext(null);
  NavigationProvider = (props) =>
    React.createElement(NavigationContext.Provider, { value: navigationFor(props.entry) }, props.children);
}
void ErrorBoundaryBase;

function navigationFor(entry) {
  return {
    push: (element) => {
      mountPage(element);
    },
    pop: () => {
      popPage(entry);
    },
  };
}

function popPage(entry) {
  const i = state.stack.indexOf(entry);
  if (i <= 0) {
    send({ event: "close" });
    return;
  }
  const gone = state.stack.splice(i);
  for (const e of gone.reverse()) unmountPage(e);
  state.overlay = null;
  queueFlush();
}

// ---------------------------------------------------------------------------------------
// Reading the rendered tree

function elementsOf(node) {
  return (node ? node.children : []).filter((c) => c.type !== "#text");
}

function slot(node, name) {
  return elementsOf(node).find((c) => c.type === "#slot" && c.props.name === name);
}

// The actions of an item (or a form, a detail), flattened in order.
function actionsOf(node) {
  const panel = slot(node, "actions");
  const out = [];
  const walk = (n) => {
    for (const c of elementsOf(n)) {
      if (c.type === "Action" || c.type.startsWith("Action.")) out.push(c);
      else walk(c);
    }
  };
  if (panel) walk(panel);
  return out;
}

const actionTitles = {
  "Action.CopyToClipboard": "Copy to Clipboard",
  "Action.Paste": "Paste",
  "Action.OpenInBrowser": "Open in Browser",
  "Action.Open": "Open",
  "Action.OpenWith": "Open With",
  "Action.ShowInFinder": "Show in File Manager",
  "Action.Push": "Open",
  "Action.SubmitForm": "Submit Form",
  "Action.Trash": "Move to Trash",
  "Action.CreateSnippet": "Create Snippet",
  "Action.CreateQuicklink": "Create Quicklink",
  "Action.ToggleQuickLook": "Quick Look",
  "Action.PickDate": "Pick Date",
};

function actionTitle(a) {
  return textOf(a.props.title) || actionTitles[a.type] || "Run Action";
}

function findFirst(node, pred) {
  for (const c of elementsOf(node)) {
    if (pred(c)) return c;
    const inner = findFirst(c, pred);
    if (inner) return inner;
  }
  return null;
}

// ---------------------------------------------------------------------------------------
// Running actions

async function runAction(a, entry) {
  const p = a.props;
  try {
    switch (a.type) {
      case "Action":
        if (p.onAction) await p.onAction();
        break;
      case "Action.CopyToClipboard":
        await Clipboard.copy(p.content, { concealed: !!p.concealed });
        if (p.onCopy) p.onCopy(p.content);
        await showHUD("Copied to Clipboard");
        break;
      case "Action.Paste":
        await Clipboard.paste(p.content);
        if (p.onPaste) p.onPaste(p.content);
        break;
      case "Action.OpenInBrowser":
        await open(p.url);
        if (p.onOpen) p.onOpen(p.url);
        break;
      case "Action.Open":
        await open(p.target, p.application);
        if (p.onOpen) p.onOpen(p.target);
        break;
      case "Action.ShowInFinder":
        await showInFinder(p.path);
        if (p.onShow) p.onShow(p.path);
        break;
      case "Action.Push":
        mountPage(p.target);
        if (p.onPush) p.onPush();
        break;
      case "Action.SubmitForm":
        if (p.onSubmit) {
          const values = formValues(entry);
          saveStoredValues(entry);
          await p.onSubmit(values);
        }
        break;
      default:
        await request(a.type.replace(/^Action\./, "Action."), {});
    }
  } catch (e) {
    await showToast({ style: "FAILURE", title: "Failed", message: e && e.message ? e.message : String(e) });
  }
}

// ---------------------------------------------------------------------------------------
// Forms: fields of a React form, or of the host's own forms (preferences, arguments)

function fieldsOfForm(formNode, entry) {
  const fields = [];
  const stored = storedValues();
  const walk = (n) => {
    for (const c of elementsOf(n)) {
      if (c.type === "#slot") continue;
      if (c.type.startsWith("Form.") && c.type !== "Form.Dropdown.Item" && c.type !== "Form.Dropdown.Section") {
        const f = reactField(c, entry, stored);
        if (f) fields.push(f);
      } else {
        walk(c);
      }
    }
  };
  walk(formNode);
  return fields;
}

function optionsOf(node) {
  const out = [];
  const walk = (n, section) => {
    for (const c of elementsOf(n)) {
      if (c.type === "Form.Dropdown.Item" || c.type === "Form.TagPicker.Item" || c.type === "List.Dropdown.Item") {
        out.push({ title: textOf(c.props.title), value: c.props.value, icon: wireIcon(c.props.icon), section });
      } else {
        walk(c, c.props && c.props.title ? textOf(c.props.title) : section);
      }
    }
  };
  walk(node, "");
  return out;
}

const kinds = {
  "Form.TextField": "text",
  "Form.PasswordField": "password",
  "Form.TextArea": "text",
  "Form.Checkbox": "checkbox",
  "Form.Dropdown": "dropdown",
  "Form.DatePicker": "date",
  "Form.TagPicker": "tags",
  "Form.FilePicker": "files",
  "Form.Description": "description",
};

function reactField(node, entry, stored) {
  const p = node.props;
  const kind = kinds[node.type];
  if (!kind) return null;
  if (kind === "description") return { id: "", kind, title: textOf(p.title), value: textOf(p.text) };
  const id = p.id;
  const options = kind === "dropdown" || kind === "tags" ? optionsOf(node) : [];
  let value;
  if (p.value !== undefined) value = p.value;
  else if (entry.form.has(id)) value = entry.form.get(id);
  else if (p.storeValue && stored[id] !== undefined) value = stored[id];
  else if (p.defaultValue !== undefined) value = p.defaultValue;
  else if (kind === "checkbox") value = false;
  else if (kind === "dropdown") value = options.length ? options[0].value : "";
  else if (kind === "tags" || kind === "files") value = [];
  else if (kind === "date") value = null;
  else value = "";
  if (kind === "date" && typeof value === "string") value = new Date(value);
  return {
    id,
    kind,
    title: textOf(p.title) || textOf(p.label) || String(id || ""),
    label: textOf(p.label),
    value,
    options,
    placeholder: textOf(p.placeholder),
    error: textOf(p.error),
    info: textOf(p.info),
    storeValue: !!p.storeValue,
    set: (v) => {
      entry.form.set(id, v);
      if (p.onChange) p.onChange(v);
      queueFlush();
    },
  };
}

function formValues(entry) {
  const top = entry.container;
  const formNode = findFirst(top, (c) => c.type === "Form");
  const values = {};
  for (const f of formNode ? fieldsOfForm(formNode, entry) : []) {
    if (f.kind !== "description" && f.id !== undefined) values[f.id] = f.value;
  }
  return values;
}

function storedValuesFile() {
  return path.join(state.support, "form-values.json");
}

function storedValues() {
  const all = readJSON(storedValuesFile(), {});
  return all[state.command] && typeof all[state.command] === "object" ? all[state.command] : {};
}

function saveStoredValues(entry) {
  const formNode = findFirst(entry.container, (c) => c.type === "Form");
  if (!formNode) return;
  const keep = {};
  for (const f of fieldsOfForm(formNode, entry)) if (f.storeValue) keep[f.id] = f.value;
  if (!Object.keys(keep).length) return;
  const all = readJSON(storedValuesFile(), {});
  all[state.command] = Object.assign({}, all[state.command], keep);
  writeJSON(storedValuesFile(), all);
}

function shownValue(f) {
  switch (f.kind) {
    case "password":
      return f.value ? "••••••••" : "";
    case "checkbox":
      return f.value ? "On" : "Off";
    case "dropdown": {
      const o = f.options.find((x) => x.value === f.value);
      return o ? o.title : textOf(f.value);
    }
    case "tags":
      return (Array.isArray(f.value) ? f.value : [])
        .map((v) => (f.options.find((x) => x.value === v) || { title: v }).title)
        .join(", ");
    case "files":
      return (Array.isArray(f.value) ? f.value : []).join(", ");
    case "date":
      return f.value instanceof Date && !isNaN(f.value) ? f.value.toISOString().slice(0, 10) : "";
    default:
      return textOf(f.value);
  }
}

// A page of rows for a form: one row per field, then the form's actions.
function formPage(page, title, fields, actions) {
  const rows = [];
  const handlers = new Map();
  fields.forEach((f, i) => {
    if (f.kind === "description") {
      rows.push({ id: "d" + i, title: f.value, sub: f.title || undefined, verb: "" });
      handlers.set("d" + i, () => {});
      return;
    }
    const value = shownValue(f);
    const sub = f.error ? "⚠ " + f.error : value || f.placeholder || undefined;
    const verb = f.kind === "checkbox" ? "Toggle" : f.kind === "dropdown" || f.kind === "tags" ? "Choose" : "Edit";
    rows.push({ id: "f" + i, title: f.kind === "checkbox" && f.label ? f.label : f.title, sub, verb });
    handlers.set("f" + i, () => editField(f));
  });
  actions.forEach((a, i) => {
    rows.push({ id: "a" + i, title: a.title, sub: a.shortcut || undefined, verb: "Run" });
    handlers.set("a" + i, () => a.run());
  });
  return { msg: { event: "view", page, title, rows, live: false, filter: true, placeholder: "Search fields…" }, handlers };
}

let overlaySerial = 0;
function setOverlay(build, back) {
  const page = "o" + ++overlaySerial;
  state.overlay = { page, build: () => build(page), back };
  queueFlush();
}

function closeOverlay() {
  state.overlay = null;
  queueFlush();
}

function editField(f) {
  if (f.kind === "checkbox") {
    f.set(!f.value);
    return;
  }
  if (f.kind === "dropdown") {
    setOverlay((page) => {
      const handlers = new Map();
      const rows = f.options.map((o, i) => {
        handlers.set("o" + i, () => {
          closeOverlay();
          f.set(o.value);
        });
        return { id: "o" + i, title: o.title, sub: o.value === f.value ? "Selected" : o.section || undefined, icon: o.icon, verb: "Choose" };
      });
      return { msg: { event: "view", page, title: f.title, rows, filter: true, placeholder: "Choose " + f.title + "…" }, handlers };
    });
    return;
  }
  if (f.kind === "tags") {
    const chosen = new Set(Array.isArray(f.value) ? f.value : []);
    setOverlay((page) => {
      const handlers = new Map();
      const rows = f.options.map((o, i) => {
        handlers.set("o" + i, () => {
          if (chosen.has(o.value)) chosen.delete(o.value);
          else chosen.add(o.value);
          queueFlush();
        });
        return { id: "o" + i, title: o.title, sub: chosen.has(o.value) ? "Selected" : undefined, verb: "Toggle" };
      });
      rows.push({ id: "done", title: "Done", verb: "Done" });
      handlers.set("done", () => {
        closeOverlay();
        f.set(f.options.map((o) => o.value).filter((v) => chosen.has(v)));
      });
      return { msg: { event: "view", page, title: f.title, rows, filter: true }, handlers };
    });
    return;
  }
  // Text, password, date and file fields: the query field holds the value being typed.
  const initial = f.kind === "date" || f.kind === "files" ? shownValue(f) : textOf(f.value);
  setOverlay((page) => {
    const handlers = new Map();
    handlers.set("set", (_more, query) => {
      closeOverlay();
      if (f.kind === "date") {
        const d = new Date(query);
        f.set(query.trim() === "" ? null : d);
      } else if (f.kind === "files") {
        f.set(query.split(",").map((s) => s.trim()).filter(Boolean));
      } else {
        f.set(query);
      }
    });
    return {
      msg: {
        event: "view",
        page,
        title: f.title,
        rows: [{ id: "set", title: "Set " + f.title, sub: f.info || undefined, verb: "Set" }],
        initial,
        secure: f.kind === "password",
        placeholder: f.placeholder || f.title,
      },
      handlers,
    };
  });
}

// ---------------------------------------------------------------------------------------
// Pages

function listPage(entry, list) {
  const p = list.props;
  const rows = [];
  const handlers = new Map();
  let empty = null;
  let index = 0;
  const addItem = (item, section) => {
    const ip = item.props;
    const id = ip.id !== undefined ? "i:" + ip.id : "r" + index;
    index++;
    const actions = actionsOf(item);
    const sub = [textOf(ip.subtitle), accessoryText(ip.accessories)].filter(Boolean).join("  ");
    const keywords = [...(Array.isArray(ip.keywords) ? ip.keywords : []), section].filter(Boolean).join(" ");
    const row = { id, title: textOf(ip.title) };
    if (sub) row.sub = sub;
    if (keywords) row.keywords = keywords;
    const icon = wireIcon(ip.icon !== undefined ? ip.icon : ip.content);
    if (icon !== undefined) row.icon = icon;
    if (actions.length) row.verb = actionTitle(actions[0]);
    if (actions.length > 1) row.more = true;
    rows.push(row);
    handlers.set(id, (more) => {
      if (more) showActions(actions, entry, textOf(ip.title));
      else if (actions.length) runAction(actions[0], entry);
    });
  };
  const walk = (n, section) => {
    for (const c of elementsOf(n)) {
      if (c.type === "List.Item" || c.type === "Grid.Item") addItem(c, section);
      else if (c.type === "List.Section" || c.type === "Grid.Section") walk(c, textOf(c.props.title));
      else if (c.type === "List.EmptyView" || c.type === "Grid.EmptyView") empty = c;
      else if (c.type !== "#slot") walk(c, section);
    }
  };
  walk(list, "");
  if (!rows.length) {
    if (p.isLoading) {
      rows.push({ id: "loading", title: "Loading…", busy: true });
    } else if (empty) {
      const actions = actionsOf(empty);
      const row = { id: "empty", title: textOf(empty.props.title) || "No Results" };
      if (empty.props.description) row.sub = textOf(empty.props.description);
      const icon = wireIcon(empty.props.icon);
      if (icon !== undefined) row.icon = icon;
      if (actions.length) row.verb = actionTitle(actions[0]);
      if (actions.length > 1) row.more = true;
      rows.push(row);
      handlers.set("empty", (more) => {
        if (more) showActions(actions, entry, row.title);
        else if (actions.length) runAction(actions[0], entry);
      });
    }
  }
  const live = typeof p.onSearchTextChange === "function";
  const filter = p.filtering === undefined ? !live : !!p.filtering;
  const msg = { event: "view", page: entry.page, title: textOf(p.navigationTitle), rows, live, filter };
  if (p.searchBarPlaceholder) msg.placeholder = textOf(p.searchBarPlaceholder);
  if (typeof p.searchText === "string") msg.initial = p.searchText;
  else if (typeof entry.initial === "string") msg.initial = entry.initial;
  entry.list = list;
  return { msg, handlers };
}

function metadataMarkdown(meta) {
  const lines = [];
  for (const c of elementsOf(meta)) {
    const t = textOf(c.props.title);
    if (c.type.endsWith("Metadata.Label")) lines.push("**" + t + ":** " + textOf(c.props.text));
    else if (c.type.endsWith("Metadata.Link")) lines.push("**" + t + ":** [" + textOf(c.props.text) + "](" + c.props.target + ")");
    else if (c.type.endsWith("Metadata.TagList")) {
      const tags = elementsOf(c).map((x) => textOf(x.props.text)).filter(Boolean);
      lines.push("**" + t + ":** " + tags.join(", "));
    } else if (c.type.endsWith("Metadata.Separator")) lines.push("");
  }
  return lines.filter((l, i, a) => l || (i > 0 && a[i - 1])).join("\n\n");
}

function detailPage(entry, detail) {
  const p = detail.props;
  let markdown = textOf(p.markdown);
  const meta = slot(detail, "metadata");
  const metaNode = meta && findFirst(meta, (c) => c.type === "Detail.Metadata");
  if (metaNode) {
    const text = metadataMarkdown(metaNode);
    if (text) markdown += (markdown ? "\n\n---\n\n" : "") + text;
  }
  if (p.isLoading && !markdown) markdown = "Loading…";
  const actions = actionsOf(detail);
  const handlers = new Map();
  handlers.set("doc", (more) => {
    if (more) showActions(actions, entry, textOf(p.navigationTitle));
    else if (actions.length) runAction(actions[0], entry);
  });
  const msg = { event: "view", page: entry.page, title: textOf(p.navigationTitle), rows: [], markdown };
  if (actions.length) msg.action = { id: "doc", verb: actionTitle(actions[0]), more: actions.length > 1 };
  return { msg, handlers };
}

function reactFormPage(entry, form) {
  const fields = fieldsOfForm(form, entry);
  const actions = actionsOf(form).map((a) => ({
    title: actionTitle(a),
    shortcut: shortcutText(a.props.shortcut),
    run: () => runAction(a, entry),
  }));
  const page = formPage(entry.page, textOf(form.props.navigationTitle), fields, actions);
  if (form.props.isLoading) page.msg.rows.unshift({ id: "loading", title: "Loading…", busy: true });
  return page;
}

function showActions(actions, entry, title) {
  if (!actions.length) return;
  setOverlay((page) => {
    const handlers = new Map();
    const rows = actions.map((a, i) => {
      handlers.set("a" + i, () => {
        closeOverlay();
        runAction(a, entry);
      });
      const row = { id: "a" + i, title: actionTitle(a), verb: "Run" };
      const sc = shortcutText(a.props.shortcut);
      if (sc) row.sub = sc;
      const icon = wireIcon(a.props.icon);
      if (icon !== undefined) row.icon = icon;
      return row;
    });
    return { msg: { event: "view", page, title: title || "Actions", rows, filter: true, placeholder: "Search actions…" }, handlers };
  });
}

function menuMessage(extra) {
  const p = extra.props;
  state.menuMap = new Map();
  let serial = 0;
  const build = (n) => {
    const items = [];
    for (const c of elementsOf(n)) {
      const cp = c.props;
      if (c.type === "MenuBarExtra.Item") {
        const item = { type: c.type, title: [textOf(cp.title), textOf(cp.subtitle)].filter(Boolean).join("  ") };
        const icon = wireIcon(cp.icon);
        if (icon !== undefined) item.icon = icon;
        if (typeof cp.onAction === "function") {
          const cb = "m" + ++serial;
          state.menuMap.set(cb, cp.onAction);
          item.callback = cb;
        }
        items.push(item);
      } else if (c.type === "MenuBarExtra.Section") {
        items.push({ type: c.type, title: textOf(cp.title), children: build(c) });
      } else if (c.type === "MenuBarExtra.Separator") {
        items.push({ type: "MenuBarExtra.Section", title: "", children: [] });
      } else if (c.type === "MenuBarExtra.Submenu") {
        const sub = { type: c.type, title: textOf(cp.title), children: build(c) };
        const icon = wireIcon(cp.icon);
        if (icon !== undefined) sub.icon = icon;
        items.push(sub);
      } else if (c.type !== "#slot") {
        items.push(...build(c));
      }
    }
    return items;
  };
  const msg = { event: "menu", title: textOf(p.title), items: build(extra) };
  const icon = wireIcon(p.icon);
  if (icon !== undefined) msg.icon = icon;
  if (p.tooltip) msg.tooltip = textOf(p.tooltip);
  return msg;
}

let current = { handlers: new Map() };
let hostPage = null; // a page of the host's own (preferences, arguments) below any overlay

function buildCurrent() {
  if (state.overlay) return state.overlay.build();
  if (hostPage) return hostPage();
  const entry = state.stack[state.stack.length - 1];
  if (!entry) return null;
  const top = findFirst(entry.container, (c) =>
    ["List", "Grid", "Detail", "Form", "MenuBarExtra"].includes(c.type),
  );
  if (!top) return null;
  if (top.type === "MenuBarExtra") return { msg: menuMessage(top), handlers: new Map() };
  if (top.type === "Detail") return detailPage(entry, top);
  if (top.type === "Form") return reactFormPage(entry, top);
  return listPage(entry, top);
}

function flush() {
  if (state.finished) return;
  let built;
  try {
    built = buildCurrent();
  } catch (e) {
    report(e);
    return;
  }
  if (!built) return;
  current = built;
  const line = JSON.stringify(built.msg);
  if (line === state.lastSent) return;
  state.lastSent = line;
  out.write(line + "\n");
}

function handle(msg) {
  switch (msg.op) {
    case "action": {
      const h = current.handlers.get(typeof msg.id === "string" ? msg.id : JSON.stringify(msg.id));
      if (h) Promise.resolve(h(!!msg.more, typeof msg.query === "string" ? msg.query : "")).catch(report);
      break;
    }
    case "search": {
      const entry = state.stack[state.stack.length - 1];
      if (!state.overlay && entry && entry.list && typeof entry.list.props.onSearchTextChange === "function") {
        entry.list.props.onSearchTextChange(String(msg.query || ""));
      }
      break;
    }
    case "back":
      if (state.overlay) {
        const back = state.overlay.back;
        closeOverlay();
        if (back) back();
      } else if (hostPage) {
        send({ event: "close" });
      } else {
        popPage(state.stack[state.stack.length - 1]);
      }
      break;
    case "menu": {
      const fn = state.menuMap.get(msg.callback);
      if (fn) Promise.resolve(fn({ type: "left-click" })).catch(report);
      break;
    }
    case "icon":
      fetchIcon(String(msg.url || ""));
      break;
    default:
      break;
  }
}

async function fetchIcon(url) {
  try {
    let data;
    if (url.startsWith("data:image/")) {
      const comma = url.indexOf(",");
      const head = url.slice(0, comma);
      const body = url.slice(comma + 1);
      data = head.endsWith(";base64") ? body : Buffer.from(decodeURIComponent(body)).toString("base64");
    } else {
      const res = await fetch(url);
      if (!res.ok) throw new Error("HTTP " + res.status);
      data = Buffer.from(await res.arrayBuffer()).toString("base64");
    }
    send({ event: "icon", url, data });
  } catch {
    send({ event: "icon", url, data: "" });
  }
}

// ---------------------------------------------------------------------------------------
// The @raycast/api module

const Toast = class {
  constructor(options) {
    this._style = options.style || "SUCCESS";
    this._title = textOf(options.title);
    this._message = textOf(options.message);
    this.primaryAction = options.primaryAction;
    this.secondaryAction = options.secondaryAction;
  }
  get style() {
    return this._style;
  }
  set style(v) {
    this._style = v;
    this._show();
  }
  get title() {
    return this._title;
  }
  set title(v) {
    this._title = textOf(v);
    this._show();
  }
  get message() {
    return this._message;
  }
  set message(v) {
    this._message = textOf(v);
    this._show();
  }
  _show() {
    const text = [this._title, this._message].filter(Boolean).join(" — ");
    if (this._style === "FAILURE") state.failed = text;
    showStatus(text);
  }
  async show() {
    this._show();
  }
  async hide() {
    send({ event: "status", message: "" });
  }
};
Toast.Style = { Success: "SUCCESS", Failure: "FAILURE", Animated: "ANIMATED" };

async function showToast(a, b, c) {
  const options = typeof a === "object" && a !== null ? a : { style: a, title: b, message: c };
  const t = new Toast(options);
  t._show();
  return t;
}

async function showHUD(title, options) {
  showStatus(textOf(title));
  await closeMainWindow(options);
}

async function closeMainWindow() {
  await request("host.system.closeMainWindow", {});
}

async function popToRoot() {
  await request("host.system.popToRoot", {});
}

async function open(target, application) {
  const params = { target: String(target) };
  if (application != null) params.application = typeof application === "string" ? application : application.path || application.name;
  await request("host.system.open", params);
}

async function showInFinder(p) {
  await request("host.system.showInFinder", { path: String(p) });
}

function clipContent(content) {
  if (content == null) return "";
  if (typeof content === "string" || typeof content === "number") return String(content);
  const out = {};
  if (content.text != null) out.text = String(content.text);
  if (content.html != null) out.html = String(content.html);
  if (content.file != null) out.file = String(content.file);
  return out;
}

const Clipboard = {
  copy: (content, options) => request("host.clipboard.copy", { content: clipContent(content), options: options || {} }).then(() => undefined),
  paste: (content) => request("host.clipboard.paste", { content: clipContent(content) }).then(() => undefined),
  clear: () => request("host.clipboard.clear", {}).then(() => undefined),
  read: (options) => request("host.clipboard.read", { offset: (options && options.offset) || 0 }).then((v) => v || {}),
  readText: (options) => Clipboard.read(options).then((v) => v.text),
};

function storageFile() {
  return path.join(state.support, "local-storage.json");
}

const LocalStorage = {
  getItem: async (key) => readJSON(storageFile(), {})[key],
  setItem: async (key, value) => {
    const all = readJSON(storageFile(), {});
    all[key] = value;
    writeJSON(storageFile(), all);
  },
  removeItem: async (key) => {
    const all = readJSON(storageFile(), {});
    delete all[key];
    writeJSON(storageFile(), all);
  },
  allItems: async () => readJSON(storageFile(), {}),
  clear: async () => writeJSON(storageFile(), {}),
};

class Cache {
  constructor(options) {
    const ns = (options && options.namespace) || "";
    this.capacity = (options && options.capacity) || 10 * 1024 * 1024;
    this.file = path.join(state.support, "cache", (ns ? ns.replace(/[^A-Za-z0-9._-]/g, "_") : "default") + ".json");
    this.subscribers = new Set();
    // Hooks pass these around unbound (useSyncExternalStore(cache.subscribe, …)).
    for (const m of ["get", "has", "set", "remove", "clear", "subscribe"]) this[m] = this[m].bind(this);
  }
  _all() {
    return readJSON(this.file, {});
  }
  get storageDirectory() {
    return path.dirname(this.file);
  }
  get(key) {
    return this._all()[key];
  }
  has(key) {
    return key in this._all();
  }
  get isEmpty() {
    return Object.keys(this._all()).length === 0;
  }
  set(key, data) {
    const all = this._all();
    all[key] = String(data);
    // Oldest entries go first when the cache grows past its capacity.
    let size = JSON.stringify(all).length;
    for (const k of Object.keys(all)) {
      if (size <= this.capacity || k === key) break;
      size -= k.length + all[k].length;
      delete all[k];
    }
    writeJSON(this.file, all);
    for (const s of this.subscribers) s(key, all[key]);
  }
  remove(key) {
    const all = this._all();
    const had = key in all;
    delete all[key];
    writeJSON(this.file, all);
    for (const s of this.subscribers) s(key, undefined);
    return had;
  }
  clear(options) {
    writeJSON(this.file, {});
    if (!options || options.notifySubscribers !== false) for (const s of this.subscribers) s(undefined, undefined);
  }
  subscribe(fn) {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }
}

// Preferences: the manifest's declarations, with the values the user saved per extension.
function prefsFile() {
  return path.join(state.support, "preferences.json");
}

function declaredPrefs(commandName) {
  const m = state.manifest;
  const cmd = (m.commands || []).find((c) => c && c.name === commandName) || {};
  const pkg = (Array.isArray(m.preferences) ? m.preferences : []).map((p) => ({ ...p, scope: "extension" }));
  const own = (Array.isArray(cmd.preferences) ? cmd.preferences : []).map((p) => ({ ...p, scope: "command" }));
  return [...pkg, ...own].filter((p) => p && typeof p.name === "string");
}

function prefValue(p, saved) {
  const store = p.scope === "extension" ? saved.extension || {} : (saved.commands || {})[state.command] || {};
  if (store[p.name] !== undefined) return store[p.name];
  if (p.default !== undefined) return p.default;
  if (p.type === "checkbox") return false;
  if (p.type === "dropdown" && Array.isArray(p.data) && p.data.length) return p.data[0].value;
  return undefined;
}

function getPreferenceValues() {
  const saved = readJSON(prefsFile(), {});
  const out = {};
  for (const p of declaredPrefs(state.command)) {
    const v = prefValue(p, saved);
    if (v !== undefined) out[p.name] = v;
  }
  return out;
}

function missingPrefs() {
  const saved = readJSON(prefsFile(), {});
  return declaredPrefs(state.command).filter((p) => p.required && (prefValue(p, saved) === undefined || prefValue(p, saved) === ""));
}

function showPreferences(then) {
  const saved = readJSON(prefsFile(), {});
  const values = new Map();
  for (const p of declaredPrefs(state.command)) values.set(p, prefValue(p, saved));
  const page = "prefs";
  hostPage = () => {
    const fields = declaredPrefs(state.command).map((p) => {
      const key = [...values.keys()].find((k) => k.name === p.name && k.scope === p.scope);
      const kind = p.type === "password" ? "password" : p.type === "checkbox" ? "checkbox" : p.type === "dropdown" ? "dropdown" : "text";
      const options = kind === "dropdown" && Array.isArray(p.data) ? p.data.map((d) => ({ title: textOf(d.title), value: d.value })) : [];
      return {
        id: p.name,
        kind,
        title: (textOf(p.title) || p.name) + (p.required ? " *" : ""),
        label: textOf(p.label),
        value: values.get(key) ?? (kind === "checkbox" ? false : ""),
        options,
        placeholder: textOf(p.placeholder) || textOf(p.description),
        set: (v) => {
          values.set(key, v);
          queueFlush();
        },
      };
    });
    return formPage(page, "Preferences", fields, [
      {
        title: "Save Preferences",
        run: async () => {
          const all = readJSON(prefsFile(), {});
          all.extension = all.extension || {};
          all.commands = all.commands || {};
          all.commands[state.command] = all.commands[state.command] || {};
          for (const [p, v] of values) {
            if (v === undefined) continue;
            if (p.scope === "extension") all.extension[p.name] = v;
            else all.commands[state.command][p.name] = v;
          }
          writeJSON(prefsFile(), all);
          hostPage = null;
          await then();
        },
      },
    ]);
  };
  queueFlush();
}

async function openExtensionPreferences() {
  showPreferences(async () => finish("Preferences saved", false));
}

function useNavigation() {
  const nav = React.useContext(NavigationContext);
  return nav || { push: (e) => mountPage(e), pop: () => popPage(state.stack[state.stack.length - 1]) };
}

async function launchCommand(options) {
  const o = options || {};
  if (o.extensionName && o.extensionName !== state.manifest.name) {
    await request("launchCommand", {});
    return;
  }
  const cmd = (state.manifest.commands || []).find((c) => c && c.name === o.name);
  if (!cmd) throw new Error("No command named " + o.name + " in this extension");
  for (const e of state.stack.splice(0).reverse()) unmountPage(e);
  state.overlay = null;
  hostPage = null;
  state.command = cmd.name;
  environment.commandName = cmd.name;
  environment.commandMode = cmd.mode;
  await runCommand(cmd, { arguments: o.arguments || {}, launchContext: o.context, launchType: o.type || "userInitiated" });
}

const environment = {
  appearance: "light",
  theme: "light",
  assetsPath: "",
  supportPath: "",
  commandName: "",
  commandMode: "view",
  extensionName: "",
  isDevelopment: false,
  launchType: "userInitiated",
  raycastVersion: "1.80.0",
  ownerOrAuthorName: "",
  textSize: "medium",
  canAccess: () => false,
};

function defineApi() {
  defineComponents();
  const c = component;
  const List = c("List");
  List.Item = c("List.Item");
  List.Item.Detail = c("List.Item.Detail");
  List.Item.Detail.Metadata = c("Detail.Metadata");
  List.Section = c("List.Section");
  List.EmptyView = c("List.EmptyView");
  List.Dropdown = c("List.Dropdown");
  List.Dropdown.Item = c("List.Dropdown.Item");
  List.Dropdown.Section = c("List.Dropdown.Section");
  const Grid = c("Grid");
  Grid.Item = c("Grid.Item");
  Grid.Section = c("Grid.Section");
  Grid.EmptyView = c("Grid.EmptyView");
  Grid.Dropdown = List.Dropdown;
  Grid.Inset = { Small: "sm", Medium: "md", Large: "lg" };
  Grid.Fit = { Contain: "contain", Fill: "fill" };
  const Detail = c("Detail");
  Detail.Metadata = c("Detail.Metadata");
  Detail.Metadata.Label = c("Detail.Metadata.Label");
  Detail.Metadata.Link = c("Detail.Metadata.Link");
  Detail.Metadata.TagList = c("Detail.Metadata.TagList");
  Detail.Metadata.TagList.Item = c("Detail.Metadata.TagList.Item");
  Detail.Metadata.Separator = c("Detail.Metadata.Separator");
  List.Item.Detail.Metadata.Label = Detail.Metadata.Label;
  List.Item.Detail.Metadata.Link = Detail.Metadata.Link;
  List.Item.Detail.Metadata.TagList = Detail.Metadata.TagList;
  List.Item.Detail.Metadata.Separator = Detail.Metadata.Separator;
  const Form = c("Form");
  for (const f of ["TextField", "PasswordField", "TextArea", "Checkbox", "DatePicker", "Dropdown", "TagPicker", "Separator", "Description", "FilePicker", "LinkAccessory"]) {
    Form[f] = c("Form." + f);
  }
  Form.Dropdown.Item = c("Form.Dropdown.Item");
  Form.Dropdown.Section = c("Form.Dropdown.Section");
  Form.TagPicker.Item = c("Form.TagPicker.Item");
  Form.DatePicker.Type = { Date: "date", DateTime: "date_time" };
  Form.DatePicker.isFullDay = () => false;
  const ActionPanel = c("ActionPanel");
  ActionPanel.Section = c("ActionPanel.Section");
  ActionPanel.Submenu = c("ActionPanel.Submenu");
  const Action = c("Action");
  for (const a of ["CopyToClipboard", "Paste", "OpenInBrowser", "Open", "OpenWith", "ShowInFinder", "Push", "SubmitForm", "Trash", "CreateSnippet", "CreateQuicklink", "ToggleQuickLook", "PickDate"]) {
    Action[a] = c("Action." + a);
  }
  Action.Style = { Regular: "regular", Destructive: "destructive" };
  const MenuBarExtra = c("MenuBarExtra");
  MenuBarExtra.Item = c("MenuBarExtra.Item");
  MenuBarExtra.Section = c("MenuBarExtra.Section");
  MenuBarExtra.Submenu = c("MenuBarExtra.Submenu");
  MenuBarExtra.Separator = c("MenuBarExtra.Separator");
  MenuBarExtra.isSupported = true;

  const Icon = new Proxy({}, { get: (_t, k) => (typeof k === "string" ? kebab(k) + "-16" : undefined) });
  const Color = {
    Blue: "raycast-blue",
    Green: "raycast-green",
    Magenta: "raycast-magenta",
    Orange: "raycast-orange",
    Purple: "raycast-purple",
    Red: "raycast-red",
    Yellow: "raycast-yellow",
    PrimaryText: "raycast-primary-text",
    SecondaryText: "raycast-secondary-text",
  };
  const Image = { Mask: { Circle: "circle", RoundedRectangle: "roundedRectangle" } };
  const shortcut = (key, modifiers) => ({ key, modifiers });
  const Keyboard = {
    Shortcut: {
      Common: new Proxy({}, { get: (_t, k) => (typeof k === "string" ? shortcut(kebab(k), ["cmd"]) : undefined) }),
    },
  };
  const base = {
    List,
    Grid,
    Detail,
    Form,
    ActionPanel,
    Action,
    MenuBarExtra,
    Icon,
    Color,
    Image,
    Keyboard,
    Toast,
    Clipboard,
    LocalStorage,
    Cache,
    environment,
    LaunchType: { UserInitiated: "userInitiated", Background: "background" },
    PopToRootType: { Default: "default", Immediate: "immediate", Suspended: "suspended" },
    Alert: { ActionStyle: { Default: "DEFAULT", Cancel: "CANCEL", Destructive: "DESTRUCTIVE" } },
    showToast,
    showHUD,
    closeMainWindow,
    popToRoot,
    open,
    showInFinder,
    getPreferenceValues,
    openExtensionPreferences,
    openCommandPreferences: openExtensionPreferences,
    useNavigation,
    launchCommand,
    updateCommandMetadata: async () => {},
    captureException: (e) => process.stderr.write("kestrun extension: " + formatArg(e) + "\n"),
    clearSearchBar: async () => {},
    copyTextToClipboard: (t) => Clipboard.copy(t),
    clearClipboard: () => Clipboard.clear(),
    pasteText: (t) => Clipboard.paste(t),
    getLocalStorageItem: LocalStorage.getItem,
    setLocalStorageItem: LocalStorage.setItem,
    removeLocalStorageItem: LocalStorage.removeItem,
    allLocalStorageItems: LocalStorage.allItems,
    clearLocalStorage: LocalStorage.clear,
  };
  // Anything else the extension asks for answers that it is unavailable, through the launcher
  // (which replies with the error), instead of leaving the extension waiting.
  return new Proxy(base, {
    get(target, key) {
      if (key in target) return target[key];
      if (typeof key !== "string" || key === "__esModule" || key === "default" || key === "then") return undefined;
      return (..._args) => request(key, {});
    },
  });
}

// ---------------------------------------------------------------------------------------
// Building and loading an extension's commands

function buildDir(dir) {
  return path.join(dir, ".kestrun");
}

function builtFile(dir, name) {
  return path.join(buildDir(dir), "build", name + ".js");
}

function findEsbuild(dir) {
  const local = [path.join(buildDir(dir), "node_modules", ".bin", "esbuild"), path.join(HOST_MODULES, ".bin", "esbuild")];
  for (const f of local) if (fs.existsSync(f)) return f;
  for (const d of (process.env.PATH || "").split(":")) {
    const f = path.join(d || ".", "esbuild");
    if (fs.existsSync(f)) return f;
  }
  return null;
}

function commandSource(dir, name) {
  for (const ext of [".tsx", ".ts", ".jsx", ".js"]) {
    const f = path.join(dir, "src", name + ext);
    if (fs.existsSync(f)) return f;
  }
  return null;
}

// Bundles one command into CommonJS for Node; the API and React stay outside the bundle.
function buildCommand(dir, name) {
  const src = commandSource(dir, name);
  if (!src) throw new Error("The command " + name + " has no source file in src/.");
  const esbuild = findEsbuild(dir);
  if (!esbuild) throw new Error("Building extensions needs esbuild: install the esbuild package.");
  const outFile = builtFile(dir, name);
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  const args = [
    src,
    "--bundle",
    "--platform=node",
    "--format=cjs",
    "--target=node18",
    "--jsx=automatic",
    "--log-level=error",
    "--external:@raycast/api",
    "--external:react",
    "--external:react/*",
    "--outfile=" + outFile,
  ];
  const env = { ...process.env, NODE_PATH: path.join(buildDir(dir), "node_modules") };
  const r = childProcess.spawnSync(esbuild, args, { cwd: dir, env, encoding: "utf8" });
  if (r.status !== 0) {
    throw new Error("esbuild could not build " + name + ": " + (r.stderr || r.error || "").toString().trim());
  }
  return outFile;
}

let apiModule = null;
function loadBundle(file) {
  if (!apiModule) {
    apiModule = defineApi();
    const original = Module._load;
    Module._load = function (req, parent, isMain) {
      if (req === "@raycast/api") return apiModule;
      if (req === "react" || req.startsWith("react/") || req === "react-reconciler") {
        return original.call(this, hostRequire.resolve(req), parent, isMain);
      }
      return original.call(this, req, parent, isMain);
    };
  }
  return require(file);
}

function finish(message, error) {
  if (state.finished) return;
  state.finished = true;
  send({ event: "done", message: message || "", error: !!error });
  // Replies still on their way do not matter any more; the launcher has the done message.
  out.write("", () => process.exit(0));
}

async function askArguments(cmd) {
  const declared = (Array.isArray(cmd.arguments) ? cmd.arguments : []).filter((a) => a && typeof a.name === "string");
  if (!declared.length) return {};
  const values = {};
  return new Promise((resolve) => {
    hostPage = () => {
      const fields = declared.map((a) => ({
        id: a.name,
        kind: a.type === "password" ? "password" : a.type === "dropdown" ? "dropdown" : "text",
        title: (textOf(a.placeholder) || a.name) + (a.required ? " *" : ""),
        value: values[a.name] ?? "",
        options: Array.isArray(a.data) ? a.data.map((d) => ({ title: textOf(d.title), value: d.value })) : [],
        placeholder: textOf(a.placeholder),
        set: (v) => {
          values[a.name] = v;
          queueFlush();
        },
      }));
      return formPage("arguments", cmd.title || "Arguments", fields, [
        {
          title: "Run Command",
          run: () => {
            const missing = declared.find((a) => a.required && !values[a.name]);
            if (missing) {
              showStatus("Enter " + (textOf(missing.placeholder) || missing.name) + " first");
              return;
            }
            hostPage = null;
            resolve(values);
          },
        },
      ]);
    };
    queueFlush();
  });
}

async function runCommand(cmd, launch) {
  let file = builtFile(state.dir, cmd.name);
  if (!fs.existsSync(file)) file = buildCommand(state.dir, cmd.name);
  const exports = loadBundle(file);
  const Command = exports && exports.default !== undefined ? exports.default : exports;
  if (typeof Command !== "function") throw new Error("The command " + cmd.name + " exports nothing to run.");
  const args = launch.arguments || (await askArguments(cmd));
  const props = { arguments: args, launchType: launch.launchType || "userInitiated", launchContext: launch.launchContext };
  if (cmd.mode === "no-view") {
    send({ event: "running", headless: true });
    await Command(props);
    finish(state.failed || state.lastMessage, !!state.failed);
    return;
  }
  send({ event: "running", headless: false });
  mountPage(React.createElement(Command, props));
}

async function startCommand(msg) {
  state.dir = String(msg.dir || "");
  state.support = String(msg.support || path.join(os.tmpdir(), "kestrun-extension"));
  state.command = String(msg.name || "");
  state.dark = !!msg.dark;
  state.manifest = readJSON(path.join(state.dir, "package.json"), {});
  fs.mkdirSync(state.support, { recursive: true, mode: 0o700 });
  const cmd = (state.manifest.commands || []).find((c) => c && c.name === state.command);
  if (!cmd) throw new Error("The extension has no command named " + state.command + ".");
  state.mode = cmd.mode;
  Object.assign(environment, {
    appearance: state.dark ? "dark" : "light",
    theme: state.dark ? "dark" : "light",
    assetsPath: path.join(state.dir, "assets"),
    supportPath: state.support,
    commandName: cmd.name,
    commandMode: cmd.mode,
    extensionName: String(state.manifest.name || ""),
    ownerOrAuthorName: String(state.manifest.owner || state.manifest.author || ""),
  });
  defineComponents();
  if (msg.configure) {
    showPreferences(async () => finish("Preferences saved", false));
    return;
  }
  if (missingPrefs().length) {
    showPreferences(() => runCommand(cmd, {}).catch(fail));
    return;
  }
  await runCommand(cmd, {});
}

function fail(e) {
  process.stderr.write("kestrun extension: " + (e && e.stack ? e.stack : String(e)) + "\n");
  finish(e && e.message ? e.message : String(e), true);
}

// ---------------------------------------------------------------------------------------
// Installing: a published extension folder (TypeScript sources and package.json) is copied
// into the extensions folder, its npm dependencies are installed beside it (the API itself is
// the host's), and each command is bundled.

const validName = (s) => typeof s === "string" && /^[A-Za-z0-9._-]+$/.test(s) && !s.startsWith(".");

// A store name: "owner/name", or the address of its store page (…/owner/name).
function storeName(arg) {
  const m = /^(?:https?:\/\/[^/]+\/)?([A-Za-z0-9._-]+)\/([A-Za-z0-9._-]+)\/?$/.exec(arg);
  return m ? { owner: m[1], name: m[2] } : null;
}

// The store is a folder of published extension folders (one per name), named by
// KESTRUN_EXTENSION_STORE: a checkout of an extensions repository, or a mirror of one.
function storeRoot() {
  const s = process.env.KESTRUN_EXTENSION_STORE;
  return s && fs.existsSync(s) ? s : null;
}

function resolveSource(arg) {
  if (fs.existsSync(arg) && fs.statSync(arg).isDirectory()) return path.resolve(arg);
  const named = storeName(arg);
  if (!named) throw new Error("'" + arg + "' is neither an extension folder nor an owner/name.");
  const root = storeRoot();
  if (!root) throw new Error("no extension store is set up (KESTRUN_EXTENSION_STORE); install from a folder instead");
  const dir = path.join(root, named.name);
  if (!fs.existsSync(path.join(dir, "package.json"))) throw new Error("the store has no extension " + named.owner + "/" + named.name);
  return dir;
}

function copyTree(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const e of fs.readdirSync(from, { withFileTypes: true })) {
    if (e.name === "node_modules" || e.name === ".git" || e.name === ".kestrun") continue;
    const a = path.join(from, e.name);
    const b = path.join(to, e.name);
    if (e.isDirectory()) copyTree(a, b);
    else if (e.isFile()) fs.copyFileSync(a, b);
  }
}

function installDependencies(dir, manifest) {
  const deps = Object.assign({}, manifest.dependencies || {});
  for (const k of Object.keys(deps)) if (k === "@raycast/api" || k === "react" || k === "react-dom") delete deps[k];
  if (!Object.keys(deps).length) return;
  const depsDir = buildDir(dir);
  fs.mkdirSync(depsDir, { recursive: true });
  fs.writeFileSync(path.join(depsDir, "package.json"), JSON.stringify({ name: "kestrun-extension-deps", private: true, dependencies: deps }, null, 2));
  // Package scripts are not run: what an extension needs is its libraries' code, bundled below.
  const r = childProcess.spawnSync(
    "npm",
    ["install", "--omit=dev", "--ignore-scripts", "--legacy-peer-deps", "--no-audit", "--no-fund", "--no-package-lock", "--loglevel=error"],
    { cwd: depsDir, stdio: ["ignore", 2, 2] },
  );
  if (r.status !== 0) throw new Error("npm could not install the dependencies (" + Object.keys(deps).join(", ") + ")");
}

function install(arg, root) {
  const source = resolveSource(arg);
  const manifest = readJSON(path.join(source, "package.json"), null);
  if (!manifest || typeof manifest !== "object") throw new Error("the extension's package.json cannot be read");
  if (!validName(manifest.name)) throw new Error("the extension's name is not valid");
  const commands = (Array.isArray(manifest.commands) ? manifest.commands : []).filter((c) => c && validName(c.name));
  fs.mkdirSync(root, { recursive: true });
  const final = path.join(root, manifest.name);
  const temp = path.join(root, "." + manifest.name + ".installing-" + process.pid);
  fs.rmSync(temp, { recursive: true, force: true });
  try {
    copyTree(source, temp);
    installDependencies(temp, manifest);
    for (const c of commands) if (commandSource(temp, c.name)) buildCommand(temp, c.name);
    const old = path.join(root, "." + manifest.name + ".old-" + process.pid);
    if (fs.existsSync(final)) fs.renameSync(final, old);
    fs.renameSync(temp, final);
    fs.rmSync(old, { recursive: true, force: true });
  } catch (e) {
    fs.rmSync(temp, { recursive: true, force: true });
    throw e;
  }
  return { manifest, dir: final, commands: commands.length };
}

// ---------------------------------------------------------------------------------------
// The store session: the extensions of the store folder, and installing by name or folder.

function storePage(rootDir) {
  let query = "";
  const list = () => {
    const root = storeRoot();
    if (!root) return [];
    return fs
      .readdirSync(root)
      .filter(validName)
      .map((n) => ({ name: n, manifest: readJSON(path.join(root, n, "package.json"), null) }))
      .filter((x) => x.manifest);
  };
  hostPage = () => {
    const handlers = new Map();
    const rows = [];
    rows.push({ id: "install", title: query ? "Install “" + query + "”" : "Install from a folder or owner/name", sub: "Type a folder path or owner/name", verb: "Install" });
    handlers.set("install", (_more, q) => doInstall(q || query));
    for (const x of list()) {
      const id = "s:" + x.name;
      rows.push({ id, title: textOf(x.manifest.title) || x.name, sub: textOf(x.manifest.description), keywords: x.name, verb: "Install" });
      handlers.set(id, () => doInstall(path.join(storeRoot(), x.name)));
    }
    return { msg: { event: "view", page: "store", title: "Raycast Extension Store", rows, live: true, filter: false, placeholder: "Search extensions or type owner/name…" }, handlers };
  };
  const doInstall = async (arg) => {
    if (!arg) return;
    showStatus("Installing " + arg + "…");
    try {
      const r = install(arg, rootDir);
      showStatus("Installed " + (textOf(r.manifest.title) || r.manifest.name));
    } catch (e) {
      showStatus("Install failed: " + (e && e.message ? e.message : String(e)));
    }
  };
  storeSearch = (q) => {
    query = q;
    queueFlush();
  };
  queueFlush();
}
let storeSearch = null;

// ---------------------------------------------------------------------------------------
// Main

function main() {
  const argv = process.argv.slice(2);
  if (Number(process.versions.node.split(".")[0]) < 18) {
    const message = "Extensions need Node.js 18 or newer; this system has " + process.version + ".";
    if (argv[0] === "install") process.stderr.write("kestrun: " + message + "\n");
    else send({ event: "done", error: true, message });
    process.exit(1);
  }
  if (argv[0] === "install") {
    if (argv.length !== 3) {
      process.stderr.write("usage: kestrun --run extensions install <owner/name or Store URL>\n");
      process.exit(2);
    }
    try {
      const r = install(argv[1], argv[2]);
      process.stdout.write("Installed " + (textOf(r.manifest.title) || r.manifest.name) + " (" + r.commands + " commands) in " + r.dir + "\n");
      process.exit(0);
    } catch (e) {
      process.stderr.write("kestrun: " + (e && e.message ? e.message : String(e)) + "\n");
      process.exit(1);
    }
  }
  let started = false;
  const rl = require("readline").createInterface({ input: process.stdin, crlfDelay: Infinity });
  rl.on("line", (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if (!msg || typeof msg !== "object") return;
    if ("reply" in msg && !("op" in msg)) {
      const p = pending.get(msg.reply);
      if (!p) return;
      pending.delete(msg.reply);
      if (typeof msg.error === "string") p.reject(new Error(msg.error));
      else p.resolve(msg.value);
      return;
    }
    if (!started) {
      started = true;
      if (msg.op === "store") {
        storePage(String(msg.root || ""));
        return;
      }
      if (msg.op === "command") {
        try {
          loadReact();
        } catch (e) {
          fail(new Error("The extension host's libraries are missing: " + e.message));
          return;
        }
        startCommand(msg).catch(fail);
        return;
      }
      fail(new Error("Unknown start message"));
      return;
    }
    if (msg.op === "search" && storeSearch && hostPage) {
      storeSearch(String(msg.query || ""));
      return;
    }
    handle(msg);
  });
  rl.on("close", () => process.exit(0));
  process.on("unhandledRejection", (e) => report(e));
  process.on("uncaughtException", (e) => report(e));
}

main();
