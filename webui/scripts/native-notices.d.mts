// Types of native-notices.mjs for the interface's tests.
export interface NoticeRow {
  kind: string;
  name: string;
  license: string;
  url: string;
  text: number;
}
export interface NoticeEntry {
  name: string;
  license: string;
  url: string;
  text: string;
}
export function parseCopyright(text: string): { license: string | null; source: string | null };
export function nativePackages(listFile: string, depsDir: string | undefined, addText: (text: string) => number): NoticeRow[];
export function modelNotices(termsFile: string): NoticeEntry[];
