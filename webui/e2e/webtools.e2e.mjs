// End-to-end: the CIDR calculator and checker, IP location, the Open Graph
// checker, the text diff, dedup/sort and the Tailwind pages in Chromium
// against the real back end.
//
//   node webui/e2e/webtools.e2e.mjs PATH/TO/fennowick-dev-test
//
// Pages that fetch go through the back end's http_fetch to a loopback server
// started here: a page with hostile markup, and a stand-in of the IP
// location service.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readUntil, runE2E } from "./harness.mjs";
import { lookCheck, setAppearance } from "./pages.mjs";

const HOSTILE = `<!doctype html><html><head>
<title>Fallback</title>
<meta property="og:title" content="Hostile &lt;b&gt;card">
<meta content="<img src=x onerror=window.__pwned=1>" property="og:description">
<meta property="og:image" content="/pic.png?<script>window.__pwned=2</script>">
<meta name="twitter:card" content="summary_large_image">
<meta name="twitter:title" content="<svg onload=window.__pwned=3>">
<script>window.parent.__pwned = 4; fetch("/ran-script");</script>
</head><body onload="window.__pwned=5"><img src=x onerror="window.__pwned=6"></body></html>`;

const GEO = {
  "8.8.8.8": {
    status: 200,
    body: {
      ip: "8.8.8.8",
      city_name: "Mountain View",
      region_name: "California",
      country_name: "United States of America",
      country_code: "US",
      zip_code: "94043",
      time_zone: "-07:00",
      latitude: 37.4056,
      longitude: -122.0775,
      as: "Google LLC <script>window.__pwned=7</script>",
      asn: "15169",
      is_proxy: false,
    },
  },
  "9.9.9.9": { status: 429, body: { error: "Too many lookups today" } },
  "10.0.0.1": {
    status: 200,
    body: { ip: "10.0.0.1", city_name: "-", country_name: "-", country_code: "-", latitude: 0, longitude: 0, as: "-", asn: "-", is_proxy: false },
  },
};

const hits = [];
const server = createServer((req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  hits.push(url.pathname);
  if (url.pathname === "/og") {
    res.writeHead(200, { "content-type": "text/html" });
    return res.end(HOSTILE);
  }
  if (url.pathname === "/missing") {
    res.writeHead(404, { "content-type": "text/plain" });
    return res.end("no");
  }
  if (url.pathname === "/geo/") {
    const answer = GEO[url.searchParams.get("ip")] ?? { status: 404, body: { error: "unknown address" } };
    res.writeHead(answer.status, { "content-type": "application/json" });
    return res.end(JSON.stringify(answer.body));
  }
  if (url.pathname === "/myip") {
    res.writeHead(200, { "content-type": "text/plain" });
    return res.end("8.8.8.8\n");
  }
  res.writeHead(404);
  res.end();
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;

async function open(page, tool) {
  await page.evaluate((t) => window.dispatchEvent(new CustomEvent("fennowick:open-tool", { detail: { tool: t } })), tool);
}

async function textOf(page, selector) {
  return page.locator(selector).first().innerText();
}

try {
  await runE2E("webtools.e2e.mjs", async ({ page, problems, loginUrl }) => {
    await page.goto(loginUrl);
    await page.waitForSelector("[data-testid=sidebar]");
    // The lookups of the IP location page go to the loopback stand-in.
    await page.evaluate(
      (b) =>
        localStorage.setItem(
          "fennowick-ip-location-services",
          JSON.stringify({ location: `${b}/geo/`, myIp: `${b}/myip`, map: "https://www.openstreetmap.org" }),
        ),
      base,
    );

    // CIDR calculator: a sample, its network and default split.
    await open(page, "cidr-calculator");
    const cidr = page.getByLabel("CIDR", { exact: true });
    await cidr.fill("192.168.1.7/24");
    await cidr.press("Enter");
    await page.locator("[data-testid=cidr-network]").getByText("255.255.255.0").waitFor();
    assert.match(await textOf(page, "[data-testid=cidr-network]"), /192\.168\.1\.0\/24[\s\S]*0\.0\.0\.255[\s\S]*192\.168\.1\.255[\s\S]*192\.168\.1\.254/);
    await page.getByText("16 subnets of /28").waitFor();
    await page.getByLabel("Filter subnets").fill("192.168.1.20");
    await page.getByText("2 of 16 subnets of /28").waitFor();
    await cidr.fill("10.0.0.0/33");
    await page.getByText("Not a valid CIDR (address/prefix)").waitFor();

    // CIDR checker: membership and the 33 networks of an address.
    await open(page, "ip-cidr-checker");
    await page.getByPlaceholder("e.g. 192.168.0.0/16, 10.0.0.0/8").fill("10.0.0.0/8, bogus, 192.168.0.0/33");
    await page.getByPlaceholder("e.g. 192.168.1.100").first().fill("10.1.2.3");
    await page.getByRole("button", { name: "Check", exact: true }).click();
    await page.getByText("10.1.2.3 is in 1 of 3 networks").waitFor();
    assert.equal((await textOf(page, "[data-testid=cidr-membership]")).match(/Invalid CIDR/g).length, 2);
    await page.getByLabel("IP address for networks").fill("256.1.1.1");
    await page.getByRole("button", { name: "Find networks" }).click();
    await page.getByRole("alert").getByText("Please enter a valid IP address").waitFor();
    await page.getByLabel("IP address for networks").fill("172.16.67.101");
    await page.getByRole("button", { name: "Find networks" }).click();
    await page.getByText("33 networks contain 172.16.67.101, /32 to /0").waitFor();

    // Open Graph: hostile markup is read as text and never runs.
    await open(page, "og-checker");
    const url = page.getByLabel("URL", { exact: true });
    await url.fill(`${base}/og`);
    await url.press("Enter");
    await page.locator("[data-testid=og-values]").waitFor();
    const values = await textOf(page, "[data-testid=og-values]");
    assert.ok(values.includes("<img src=x onerror=window.__pwned=1>"), values);
    assert.ok(values.includes(`${base}/pic.png?<script>window.__pwned=2</script>`), values);
    assert.equal(await page.locator("[data-testid=og-twitter]").getAttribute("data-card"), "summary_large_image");
    // Give any injected handler every chance to run before looking.
    // The image (a 404 here) is asked for and then hidden; by then any injected handler has had its chance.
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=og-facebook] img").length === 0);
    assert.ok(hits.includes("/pic.png"), "the card's image was not requested");
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.ok(!hits.includes("/ran-script"), "a script of the fetched page ran");
    await url.fill(`${base}/missing`);
    await url.press("Enter");
    await page.getByRole("alert").getByText("HTTP 404: Not Found").waitFor();
    await url.fill("not a url");
    await url.press("Enter");
    await page
      .getByText(/^Invalid URL format\. Please enter a valid domain/)
      .first()
      .waitFor();

    // IP location against the loopback stand-in.
    await open(page, "ip-location");
    const ip = page.getByLabel("IP address", { exact: true });
    await ip.fill("10.0.0.1");
    await page.getByText("IPv4 · Private (RFC 1918)").waitFor();
    await page.getByText("A private (rfc 1918) address is not on the public internet").waitFor();
    await ip.fill("[fe80::1%en0]");
    await page.getByText("IPv6 · Link-local (fe80::/10)").waitFor();
    await ip.fill("9.9.9.9");
    await ip.press("Enter");
    await page.locator("[data-testid=ip-error]").getByText("Failed to lookup IP: Too many lookups today").waitFor();
    await page.getByRole("button", { name: "My IP" }).click();
    await page.getByText("Location of 8.8.8.8").waitFor();
    const fields = await textOf(page, "[data-testid=ip-fields]");
    assert.match(fields, /Mountain View[\s\S]*United States of America \(US\)[\s\S]*37\.4056, -122\.0775/);
    assert.ok(fields.includes("<script>window.__pwned=7</script>"));
    const map = await page.locator("[data-testid=ip-map]").getAttribute("src");
    assert.ok(
      map.startsWith("https://www.openstreetmap.org/export/embed.html?bbox=-122.3275%2C37.2556%2C-121.8275%2C37.5556&layer=mapnik&marker=37.4056%2C-122.0775"),
      map,
    );
    assert.equal(await page.locator("[data-testid=ip-map]").getAttribute("sandbox"), "allow-scripts allow-same-origin");
    await ip.fill("10.0.0.1");
    await ip.press("Enter");
    await page.getByText("Location of 10.0.0.1").waitFor();
    assert.equal(await page.locator("[data-testid=ip-map]").count(), 0);
    assert.match(await textOf(page, "[data-testid=ip-recent]"), /^10\.0\.0\.1[\s\S]*8\.8\.8\.8/);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // Text diff: the sample as a side-by-side patch, then words.
    await open(page, "text-diff");
    await page.getByRole("button", { name: "Load a sample into Source and Target" }).click();
    await page.locator("[data-testid=diff-side-by-side] .d2h-ins").first().waitFor();
    // The side-by-side patch follows the text size, as the rest of the page does.
    // (The texts are stored before the page is loaded again.)
    await page.waitForFunction(() => ["original", "modified"].every((k) => (localStorage.getItem(`fennowick-text-diff-${k}`) ?? "").length > 2));
    await setAppearance(page, { fontSize: "x-large" });
    await open(page, "text-diff");
    await page.locator("[data-testid=diff-side-by-side] .d2h-diff-table").first().waitFor();
    const [table, root] = await page.evaluate(() => [".d2h-diff-table", ":root"].map((s) => parseFloat(getComputedStyle(document.querySelector(s)).fontSize)));
    assert.ok(Math.abs(table - root * 0.8125) < 0.5, `the patch's text is ${table} px with the page's at ${root} px`);
    // In the smallest window at the largest text size both editors and the
    // patch keep room for several lines (the page scrolls down to the patch),
    // and every control stays in view and apart.
    const viewport = page.viewportSize();
    await page.setViewportSize({ width: 900, height: 600 });
    const lines = () =>
      page.evaluate(() => {
        const holder = document.querySelector("[data-tool-page=text-diff]");
        const editors = [...holder.querySelectorAll(".cm-scroller")].map((e) => e.clientHeight / e.querySelector(".cm-line").getBoundingClientRect().height);
        const row = document.querySelector("[data-testid=diff-side-by-side] .d2h-diff-table tr:nth-child(2)").getBoundingClientRect().height;
        return { editors: editors.map(Math.floor), patch: Math.floor(document.querySelector("[data-testid=diff-body]").clientHeight / row) };
      });
    await readUntil(
      page,
      lines,
      (r) => r !== undefined && r.editors.length === 2 && r.editors.every((n) => n >= 6) && r.patch >= 4,
      (r) => new Error(`at 900x600 and the largest text size the editors show ${r?.editors} lines and the patch ${r?.patch}`),
    );
    assert.deepEqual(await lookCheck(page, "layoutFaults", "[data-testid=main]"), []);
    await page.setViewportSize(viewport);
    await setAppearance(page, { fontSize: "medium" });
    await open(page, "text-diff");
    await page.locator("[data-testid=diff-side-by-side] .d2h-ins").first().waitFor();
    await page.getByRole("combobox", { name: "How to show the differences" }).selectOption("words");
    await page.locator("[data-testid=diff-inline] ins").first().waitFor();
    assert.ok((await page.locator("[data-testid=diff-inline] del").allInnerTexts()).some((t) => t.includes("light")));

    // Markdown highlighting: a heading is drawn as one, strong text in bold.
    await page.getByRole("button", { name: /^Options/ }).click();
    await page.getByRole("combobox", { name: "Highlight as" }).selectOption("markdown");
    await page.getByRole("button", { name: /^Options/ }).click();
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/plain", "# Release notes\n\nSome **bold** words.");
      const input = document.querySelector(".cm-content[aria-label=Source]");
      input.focus();
      document.execCommand("selectAll");
      input.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    const weightOf = (text) =>
      page.evaluate((t) => {
        const span = [...document.querySelectorAll(".cm-content[aria-label=Source] .cm-line span")].find((e) => e.textContent === t);
        return span ? getComputedStyle(span).fontWeight : null;
      }, text);
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".cm-content[aria-label=Source] .cm-line span")].some((e) => e.textContent === "# Release notes"),
    );
    assert.equal(await weightOf("# Release notes"), "700");
    assert.equal(await weightOf("**bold**"), "700");

    // A CR LF text and the same text with LF are not the same: each editor keeps the line ends pasted.
    await page.getByRole("combobox", { name: "How to show the differences" }).selectOption("lines");
    for (const [side, text] of [
      ["Source", "one\r\ntwo\r\n"],
      ["Target", "one\ntwo\n"],
    ]) {
      await page.evaluate(
        ([selector, pasted]) => {
          const data = new DataTransfer();
          data.setData("text/plain", pasted);
          const input = document.querySelector(selector);
          input.focus();
          document.execCommand("selectAll");
          input.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
        },
        [`.cm-content[aria-label=${side}]`, text],
      );
    }
    await page.waitForFunction(() => {
      const removed = [...document.querySelectorAll("[data-testid=diff-inline] del")].map((d) => d.textContent).join("");
      const added = [...document.querySelectorAll("[data-testid=diff-inline] ins")].map((d) => d.textContent).join("");
      return removed.includes("one") && added.includes("one");
    });
    await page.getByRole("button", { name: "Load a sample into Source and Target" }).click();
    await page.getByRole("combobox", { name: "How to show the differences" }).selectOption("words");

    // Over 80,000 characters the editors drop their costly features; the line mode still compares.
    assert.ok((await page.locator(".cm-foldGutter").count()) > 0);
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/plain", Array.from({ length: 9000 }, (_, i) => `row ${i} of the large text`).join("\n"));
      const input = document.querySelector(".cm-content[aria-label=Source]");
      input.focus();
      document.execCommand("selectAll");
      input.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await page.waitForFunction(() => document.querySelectorAll(".cm-foldGutter").length === 0);
    await page.getByText("Word mode is limited to ~40k characters; using line mode for this size.").first().waitFor();

    // A paste past 10 MB is refused and the editor keeps its text.
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/plain", "x".repeat(10_485_761));
      const input = document.querySelector(".cm-content[aria-label=Target]");
      input.focus();
      input.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await page.locator("[data-testid=diff-status]").getByText("Over the 10 MB limit, so not added.").waitFor();
    assert.ok((await page.locator(".cm-content[aria-label=Target]").innerText()).includes("compare"));

    // Dedup and sort: the sample with the default options.
    await open(page, "text-dedup-sort");
    await page.getByTitle(/^Load the sample/).click();
    await page.getByText("6 lines · 4 duplicates removed · 1 blank removed · 6 unique").waitFor();
    await page.getByRole("button", { name: "Show what changed from Lines to Result" }).click();
    await page.locator("[data-testid=diff-inline] del").first().waitFor();

    // Tailwind: the palette's default selection and a gradient builder.
    await open(page, "tailwind-colors");
    await page.locator("[data-testid=value-hex]").getByText("#ef4444").waitFor();
    await page.getByRole("button", { name: "blue-500", exact: true }).click();
    await page.locator("[data-testid=value-hsl]").getByText("hsl(217, 91%, 60%)").waitFor();
    await open(page, "tailwind-gradients");
    await page.getByRole("button", { name: "Conic Ocean" }).click();
    await page.locator("[data-testid=builder-classes]").getByText("bg-conic from-blue-400 via-cyan-400 to-teal-500").waitFor();

    // CSS reference: a recipe's classes, its CSS, and the preview's breakpoint.
    await open(page, "tailwind-css-common");
    await page.locator("[data-testid=css-code]").getByText("Container: flex flex-row justify-start items-stretch flex-nowrap gap-0").waitFor();
    await page.getByRole("button", { name: "Choose a sample" }).click();
    await page.getByRole("menuitem", { name: /^Navbar/ }).click();
    await page.locator("[data-testid=css-code]").getByText("Item 2: ml-auto").waitFor();
    await page.getByRole("radio", { name: "CSS", exact: true }).click();
    assert.match(await textOf(page, "[data-testid=css-code]"), /\.container > :nth-child\(2\) \{\n {2}margin-left: auto;\n\}/);
    await page.getByRole("radio", { name: "Phone" }).click();
    await page.getByText("375 px wide · Tailwind breakpoint: below sm · outlined: item 2").waitFor();

    assert.deepEqual(problems, []);
  });
} finally {
  server.close();
}
