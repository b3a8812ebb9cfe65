// The dashboard in a real headless Chromium, against the real chain: the simulated robot, the relay,
// trevask-mqtt and a mosquitto broker configured by deploy/mosquitto/make-config.sh, whose WebSockets
// listener also serves the page. TREVASK_BUILD names the build folder; CHROMIUM the browser.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, existsSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const project = join(here, "..", "..", "..");
const build = process.env.TREVASK_BUILD ?? join(project, "build");
const browserPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
const robot = `web${process.pid}`;
const work = mkdtempSync(join(tmpdir(), "trevask-web-"));
const children = [];
let browser, page, simLog = "", wsPort;

function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function start(name, file, args, env = {}) {
  const child = spawn(file, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  child.output = "";
  child.stdout.on("data", (d) => (child.output += d));
  child.stderr.on("data", (d) => (child.output += d));
  child.label = name;
  children.push(child);
  return child;
}

async function until(what, predicate, limitMs = 15000) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`timed out waiting for ${what}\n` + children.map((c) => `--- ${c.label}\n${c.output.slice(-800)}`).join("\n"));
}

before(async () => {
  assert.ok(existsSync(join(here, "..", "dist", "index.html")), "build the page first: node build.mjs");
  const mqttPort = await freePort();
  wsPort = await freePort();
  writeFileSync(join(work, "users"), `bridge bridge-pw bridge ${robot}\noperator operator-pw operator ${robot}\n`);
  execFileSync("bash", [join(project, "deploy", "mosquitto", "make-config.sh"), join(work, "users"), join(work, "broker"),
    "--port", String(mqttPort), "--ws-port", String(wsPort), "--http-dir", join(here, "..", "dist")], { stdio: "ignore" });
  start("mosquitto", "/usr/sbin/mosquitto", ["-c", join(work, "broker", "mosquitto.conf")]);

  const sim = start("robot-sim", join(build, "sim", "robot-sim"), ["--udp", "127.0.0.1:0", "--period", "100"]);
  sim.stdout.on("data", (d) => (simLog += d));
  await until("the simulated robot", () => /ready on udp [\d.]+:\d+/.test(sim.output));
  const simPort = sim.output.match(/ready on udp [\d.]+:(\d+)/)[1];
  const relay = start("trevask", join(build, "relay", "app", "trevask"),
    ["--headless", "--wifi", "127.0.0.1", "--port", simPort, "--robot", robot], { TREVASK_CONFIG_DIR: join(work, "config") });
  await until("the relay's link", () => relay.output.includes("Connected"));
  start("trevask-mqtt", join(build, "clients", "mqtt_bridge", "trevask-mqtt"),
    [robot, "--broker", `mqtt://bridge:bridge-pw@127.0.0.1:${mqttPort}`]);

  browser = await chromium.launch({
    executablePath: browserPath,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
  page.on("pageerror", (e) => console.error(`page error: ${e.message}`));
  await page.goto(`http://127.0.0.1:${wsPort}/index.html?robot=${robot}&user=operator&password=operator-pw` +
    `&broker=ws://127.0.0.1:${wsPort}`);
});

after(async () => {
  if (browser) await browser.close();
  // Each program ends by itself (the relay lets go of its sections on the way out); one that does
  // not within 10 s is killed, and whatever sections it left are removed.
  for (const c of children.reverse()) c.kill("SIGTERM");
  const end = Date.now() + 10000;
  while (children.some((c) => c.exitCode === null && c.signalCode === null) && Date.now() < end)
    await new Promise((r) => setTimeout(r, 25));
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill("SIGKILL");
  for (const name of readdirSync("/dev/shm")) if (name.startsWith(robot)) rmSync(join("/dev/shm", name), { force: true });
  rmSync(work, { recursive: true, force: true });
});

test("the page shows the link, live readings and a picture, and drives a motor", async () => {
  await page.waitForSelector('#link-state[data-state="up"]', { timeout: 15000 });

  await page.click("#sensors-on");
  await page.waitForSelector('#standard tr[data-field="sonar1"] td.value', { timeout: 15000 });
  const cell = '#standard tr[data-field="human_motion1"] td.value';
  const first = await page.textContent(cell);
  await until("a reading to change on screen", async () => (await page.textContent(cell)) !== first);
  assert.match(await page.textContent('#motor tr[data-field="current1"] td.value'), /^-?\d+$/);
  // Every plot takes its readings: sonar from the standard record, currents and encoder speeds from
  // the motor record.
  for (const plot of ["#plot-sonar", "#plot-current", "#plot-encoder"])
    await until(`readings in ${plot}`, async () => Number(await page.getAttribute(plot, "data-readings")) >= 3);

  await page.click("#take-photo");
  await until("the picture", () => page.$eval("#camera", (img) => img.complete && img.naturalWidth === 176));
  assert.equal(await page.$eval("#camera", (img) => img.naturalHeight), 144);
  await until("the picture's caption", async () => /176 × 144/.test(await page.textContent("#camera-info")));

  await page.selectOption("#motor-channel", { value: "2" });
  await page.$eval("#motor-pwm", (slider) => {
    slider.value = "-300";
    slider.dispatchEvent(new Event("input"));
  });
  assert.equal(await page.textContent("#motor-pwm-value"), "-300");
  await page.click("#motor-apply");
  // Type 5, three bytes: channel 2, then -300 as a signed word, low byte first.
  await until("the motor frame at the robot", () => /received DcMotorPwmNonTimeCtr .* 05 03 02 D4 FE /.test(simLog));
  await until("the reply on the page", async () => (await page.textContent("#last-reply")) === "DcMotorPwmNonTimeCtr");

  if (process.env.SCREENSHOT) await page.screenshot({ path: process.env.SCREENSHOT, fullPage: true });
});
