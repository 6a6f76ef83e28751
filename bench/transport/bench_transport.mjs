// Answer latency through the development transport: kv_get of a 100 KB value
// beside kv_get of a one-byte value, in turns, medians of 25 each.
//
//   node bench/transport/bench_transport.mjs PATH/TO/Fennowick   (from webui/)
import { runE2E } from "../../webui/e2e/harness.mjs";

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

await runE2E("bench_transport", async ({ page, loginUrl }) => {
  await page.goto(loginUrl);
  await page.waitForFunction(() => !!window.__FENNOWICK_IPC__);
  const timings = await page.evaluate(async () => {
    const ipc = window.__FENNOWICK_IPC__;
    await ipc.invoke("kv_set", { options: { namespace: "bench", key: "large", value: "x".repeat(100 * 1024) } });
    await ipc.invoke("kv_set", { options: { namespace: "bench", key: "small", value: "x" } });
    const time = async (key) => {
      const start = performance.now();
      const value = await ipc.invoke("kv_get", { options: { namespace: "bench", key } });
      if (value.length !== (key === "large" ? 100 * 1024 : 1)) throw new Error(`kv_get ${key} answered ${value.length} bytes`);
      return performance.now() - start;
    };
    const small = [];
    const large = [];
    for (let i = 0; i < 25; i++) {
      small.push(await time("small"));
      large.push(await time("large"));
    }
    return { small, large };
  });
  const small = median(timings.small);
  const large = median(timings.large);
  console.log(`kv_get answer, median of 25: 100 KB ${large.toFixed(2)} ms   small answer ${small.toFixed(2)} ms   gap ${(large - small).toFixed(2)} ms (goal: under 20 ms)`);
});
