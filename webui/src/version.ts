// How the interface shows the product version.
export function versionLabel(version: string): string {
  return /^\d+\.\d+\.\d+/.test(version) ? `Version ${version}` : "Version unknown";
}
