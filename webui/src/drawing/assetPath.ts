// The drawing library loads its fonts from our own assets, never from a
// network: its asset path is our origin, and the public mirror it always
// adds as a last resort is answered from the same bundled files.
(window as Window & { EXCALIDRAW_ASSET_PATH?: string }).EXCALIDRAW_ASSET_PATH = "/";

const MIRROR = /^https:\/\/esm\.sh\/@excalidraw\/excalidraw(@[^/]+)?\/dist\/prod\//;

export function localAssetUrl(url: string): string {
  return MIRROR.test(url) ? `/${url.replace(MIRROR, "")}` : url;
}

const networkFetch = window.fetch.bind(window);
window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
  const url = input instanceof Request ? input.url : String(input);
  const local = localAssetUrl(url);
  return networkFetch(local === url ? input : local, init);
};

/** A font-face source list without the public mirror's entries. */
export function withoutMirror(source: string): string {
  const kept = source.split(/,\s*(?=url\(|local\()/).filter((part) => !/url\(\s*["']?https:\/\/esm\.sh\//.test(part));
  return kept.length > 0 ? kept.join(", ") : source;
}

const NativeFontFace = window.FontFace as typeof FontFace | undefined;
if (NativeFontFace) {
  window.FontFace = class extends NativeFontFace {
    constructor(family: string, source: string | BufferSource, descriptors?: FontFaceDescriptors) {
      super(family, typeof source === "string" ? withoutMirror(source) : source, descriptors);
    }
  };
}
