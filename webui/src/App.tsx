import { productName, appVersion } from "./appConfig";
import { versionLabel } from "./version";

// The first page; the interface frame (navigation, catalogue, settings)
// replaces it.
export function App() {
  return (
    <main style={{ fontFamily: "system-ui, sans-serif", padding: "2rem" }}>
      <h1>{productName}</h1>
      <p>Your toolbox for daily work.</p>
      <p data-testid="version">{versionLabel(appVersion)}</p>
    </main>
  );
}
