// End-to-end: the Kubernetes builders in Chromium against the real back end,
// with the real kubectl talking to a loopback fake API server.
//
//   node webui/e2e/kubebuilders.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { runE2E, WAIT } from "./harness.mjs";
import { checkFrameWithConfigMap, startFakeKubeApi, typeYaml, validate, waitForYaml } from "./kubernetesFrame.mjs";

async function openTool(page, tool) {
  await page.evaluate((t) => window.dispatchEvent(new CustomEvent("fennowick:open-tool", { detail: { tool: t } })), tool);
  await page.getByTestId("manifest-form").waitFor();
}

/** Validates in the given way ("Offline" or "Server dry-run on test-ctx") and waits for the result. */
async function validateBy(page, how, expected) {
  await page.getByRole("button", { name: "How to validate" }).click();
  await page.getByRole("menuitem", { name: new RegExp(`^(✓ )?${how}`) }).click();
  await page.getByTestId("validation-result").filter({ hasText: expected }).waitFor({ timeout: WAIT });
}

/** Every text the page keeps in web storage and IndexedDB, joined. */
async function storedTexts(page) {
  return page.evaluate(async () => {
    const parts = Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`);
    for (const { name } of await indexedDB.databases()) {
      const db = await new Promise((ok, fail) => {
        const open = indexedDB.open(name);
        open.onsuccess = () => ok(open.result);
        open.onerror = () => fail(open.error);
      });
      for (const store of db.objectStoreNames) {
        const all = await new Promise((ok) => {
          const req = db.transaction(store).objectStore(store).getAll();
          req.onsuccess = () => ok(req.result);
        });
        parts.push(JSON.stringify(all));
      }
      db.close();
    }
    return parts.join("\n");
  });
}

const api = await startFakeKubeApi();
try {
  await runE2E("kubebuilders.e2e.mjs", async ({ page, problems, loginUrl }) => {
    await page.goto(loginUrl);
    await page.waitForSelector("[data-testid=sidebar]");

    // ConfigMap: the frame's checks, then a file-like multi-line value.
    await openTool(page, "configmap");
    await checkFrameWithConfigMap(page, "Key");

    // A value edited to a text kubectl's YAML reader takes as a boolean is
    // written quoted; typed plain, Validate says what it would become.
    await typeYaml(page, "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: flags\ndata:\n  LOG_LEVEL: info\n");
    await waitForYaml(page, (t) => t.includes("LOG_LEVEL: info"), "flags pasted");
    await page.getByLabel("Value", { exact: true }).first().fill("yes");
    await waitForYaml(page, (t) => t.includes('LOG_LEVEL: "yes"'), "edited value quoted");
    await validateBy(page, "Offline", "Valid");
    await typeYaml(page, "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: flags\ndata:\n  LOG_LEVEL: off\n");
    await waitForYaml(page, (t) => t.includes("LOG_LEVEL: off"), "plain off pasted");
    await validate(page, "1 problem");
    assert.equal(
      await page.getByTestId("validation-result").getAttribute("title"),
      '• LOG_LEVEL would be read as a boolean by YAML 1.1 readers such as kubectl: quote it ("off")',
    );

    // Secret: it opens on its sample; the store switch moves the values; what
    // is typed stays out of storage.
    await openTool(page, "secrets");
    await waitForYaml(page, (t) => t.includes("DB_PASSWORD: swap-this"), "sample");
    await page.getByRole("radio", { name: "Base64 (data)" }).click();
    const encoded = await waitForYaml(page, (t) => t.includes("DB_USER: YXBw"), "encoded");
    assert.ok(!encoded.includes("stringData"), encoded);
    const values = page.getByLabel("Value", { exact: true });
    assert.equal(await values.first().inputValue(), "app");
    await values.last().fill("tops3cret-value");
    await waitForYaml(page, (t) => t.includes(`DB_PASSWORD: ${Buffer.from("tops3cret-value").toString("base64")}`), "typed value encoded");
    await page.getByRole("radio", { name: "Plain text (stringData)" }).click();
    await waitForYaml(page, (t) => t.includes("DB_PASSWORD: tops3cret-value") && !/^data:/m.test(t), "decoded");
    await validateBy(page, "Server dry-run on test-ctx", "Accepted by test-ctx · server dry-run");
    // The validation mode just chosen is written to web storage after every
    // edit above; once it is there, the writers those edits started have run.
    await page.waitForFunction(() => localStorage.getItem("fennowick-k8s-validateMode") === JSON.stringify("server"), null, {
      timeout: WAIT,
    });
    assert.ok(!(await storedTexts(page)).includes("tops3cret"), "a Secret value reached web storage");

    await typeYaml(page, "apiVersion: v1\nkind: Secret\nmetadata:\n  name: s\nstringData:\n  bad: x\n");
    await waitForYaml(page, (t) => t.includes("bad: x"), "bad key");
    await validate(page, "Rejected by test-ctx · server dry-run");
    await page.getByTestId("validation-result").click();
    await page
      .getByRole("dialog", { name: "kubectl's output" })
      .getByText(/stringData\.bad: Invalid value/)
      .waitFor();
    await typeYaml(page, "apiVersion: v1\nkind: Secret\nmetadata:\n  name: s\ndata:\n  db password: eA==\n");
    await waitForYaml(page, (t) => t.includes("db password"), "invalid key");
    await validateBy(page, "Offline", "1 problem");

    await page.getByRole("radio", { name: "Commands" }).click();
    await page.getByTestId("commands-pane").getByText("kubectl get secret s -o jsonpath=", { exact: false }).first().waitFor();
    await page.getByRole("radio", { name: "YAML" }).click();

    // Deployment: a second container, its commands, and the selector mending.
    await openTool(page, "deployment");
    await waitForYaml(page, (t) => t.includes("name: web") && t.includes("replicas: 2"), "template");
    await page.getByRole("button", { name: "+ Container" }).click();
    await waitForYaml(page, (t) => t.includes("- name: sidecar\n") && t.includes("image: busybox:1.36"), "sidecar added");
    await validateBy(page, "Server dry-run on test-ctx", "Accepted by test-ctx · server dry-run");
    await page.getByRole("radio", { name: "Commands" }).click();
    await page.getByTestId("commands-pane").getByText("kubectl exec -it deployment/web -n default -c web -- sh").waitFor();
    await page.getByRole("radio", { name: "YAML" }).click();
    await typeYaml(
      page,
      "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: shop\nspec:\n  selector:\n    matchLabels:\n      app: api\n  template:\n    metadata:\n      labels:\n        app: web\n    spec:\n      containers:\n        - name: shop\n          image: nginx:1.27\n",
    );
    await waitForYaml(page, (t) => t.includes("name: shop"), "mismatched pasted");
    await validateBy(page, "Offline", "1 problem");
    // The section decides its open state when the form appears.
    await openTool(page, "pod");
    await openTool(page, "deployment");
    await page.getByRole("button", { name: "Copy the selector to the pod labels" }).click();
    await waitForYaml(page, (t) => /labels:\n\s+app: api/.test(t), "labels copied");
    await validateBy(page, "Offline", "Valid");

    // Pod: a volume and a probe from the form, accepted by the server.
    await openTool(page, "pod");
    await waitForYaml(page, (t) => t.includes("kind: Pod"), "pod template");
    await page.getByRole("button", { name: /^Volumes/ }).click();
    await page.getByRole("button", { name: "+ Volume" }).click();
    await waitForYaml(page, (t) => t.includes("- name: data\n      emptyDir: {}"), "volume added");
    await page.getByRole("button", { name: /^Health probes/ }).click();
    await page.getByRole("radiogroup", { name: "Readiness probe" }).getByRole("radio", { name: "TCP" }).click();
    await waitForYaml(page, (t) => t.includes("readinessProbe:\n        tcpSocket:\n          port: 80"), "probe set");
    await validateBy(page, "Server dry-run on test-ctx", "Accepted by test-ctx · server dry-run");

    // Service: the form follows the type.
    await openTool(page, "service");
    await waitForYaml(page, (t) => t.includes("kind: Service") && t.includes("targetPort: 80"), "service template");
    await page.locator("#k8s-spec-type").selectOption("ExternalName");
    await waitForYaml(page, (t) => t.includes("externalName: api.example.com"), "external name");
    assert.equal(await page.getByRole("button", { name: /^Selector/ }).count(), 0);
    await page.locator("#k8s-spec-type").selectOption("ClusterIP");
    await waitForYaml(page, (t) => !t.includes("externalName") && t.includes("type: ClusterIP"), "back to ClusterIP");
    await page.getByRole("button", { name: /^Selector/ }).waitFor();
    await validateBy(page, "Server dry-run on test-ctx", "Accepted by test-ctx · server dry-run");

    // Ingress: a named port from the port control; the request command.
    await openTool(page, "ingress");
    await waitForYaml(page, (t) => t.includes("kind: Ingress"), "ingress template");
    await page.getByLabel("Port", { exact: true }).first().fill("http");
    await waitForYaml(page, (t) => /port:\n\s+name: http/.test(t), "named port");
    await validateBy(page, "Server dry-run on test-ctx", "Accepted by test-ctx · server dry-run");
    await page.getByRole("radio", { name: "Commands" }).click();
    await page.getByTestId("commands-pane").getByText("Test a request").waitFor();
    await page.getByRole("radio", { name: "YAML" }).click();

    // CronJob: a preset, its description and next runs in the CronJob's zone.
    await openTool(page, "cronjob");
    await waitForYaml(page, (t) => t.includes("kind: CronJob"), "cronjob template");
    await page.locator("#k8s-spec-timeZone").fill("Asia/Tokyo");
    await page.getByRole("button", { name: "Presets ▾" }).click();
    await page.getByRole("menuitem", { name: /^Weekdays at 09:00/ }).click();
    await waitForYaml(page, (t) => t.includes("schedule: 0 9 * * 1-5") || t.includes('schedule: "0 9 * * 1-5"'), "preset");
    const preview = await page.getByTestId("schedule-preview").innerText();
    assert.match(preview, /At 09:00, Monday through Friday/);
    assert.match(preview, /Next: (Mon|Tue|Wed|Thu|Fri) \d+ \w{3} 09:00 · .* \(Asia\/Tokyo\)/);
    await validateBy(page, "Server dry-run on test-ctx", "Accepted by test-ctx · server dry-run");

    // Gateway API: the picker opens on HTTPRoute; a Gateway listener follows its protocol.
    await openTool(page, "gateway-api");
    await waitForYaml(page, (t) => t.includes("kind: HTTPRoute"), "route template");
    await validateBy(page, "Server dry-run on test-ctx", "Accepted by test-ctx · server dry-run");
    await page.getByLabel("Gateway API kind").selectOption("Gateway");
    await waitForYaml(page, (t) => t.includes("kind: Gateway\n"), "gateway template");
    await page.getByLabel("Protocol", { exact: true }).first().selectOption("HTTPS");
    await waitForYaml(page, (t) => t.includes("protocol: HTTPS") && t.includes("port: 443") && t.includes("mode: Terminate"), "https listener");
    await page.getByRole("radio", { name: "Commands" }).click();
    await page.getByTestId("commands-pane").getByText("Wait until programmed").waitFor();
    await page.getByRole("radio", { name: "YAML" }).click();

    assert.deepEqual(problems, []);
  });
} finally {
  api.stop();
}
