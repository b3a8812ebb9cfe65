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
  writeFileSync(join(work, "users"),
    `bridge bridge-pw bridge ${robot}\noperator operator-pw operator ${robot}\nviewer viewer-pw viewer ${robot}\n`);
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
  await page.goto(pageUrl("operator"));
});

function pageUrl(user) {
  return `http://127.0.0.1:${wsPort}/index.html?robot=${robot}&user=${user}&password=${user}-pw` +
    `&broker=ws://127.0.0.1:${wsPort}`;
}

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

test("the page shows the chain, live readings and pictures, drives and stops the motors, records", async () => {
  for (const [chip, text] of [["broker", "connected"], ["bridge", "serving"], ["relay", "serving"], ["robot", "answering"]])
    await until(`the ${chip} shown`, async () => (await page.textContent(`#state-${chip}`)) === `${chip}: ${text}`);
  assert.equal(await page.isVisible("#plot-hint"), true, "the plots say where readings come from");

  await page.click("#sensors-on");
  await page.waitForSelector('#standard tr[data-field="sonar1"] td.value', { timeout: 15000 });
  const cell = '#standard tr[data-field="human_motion1"] td.value';
  const first = await page.textContent(cell);
  await until("a reading to change on screen", async () => (await page.textContent(cell)) !== first);
  assert.match(await page.textContent('#motor tr[data-field="current1"] td.value'), /^-?\d+$/);
  assert.equal(await page.isVisible("#plot-hint"), false);
  await until("readings a second", async () => /readings: [\d.]+ a second/.test(await page.textContent("#link-quality")));
  // Every plot takes its readings: sonar from the standard record, currents and encoder speeds from
  // the motor record.
  for (const plot of ["#plot-sonar", "#plot-current", "#plot-encoder"])
    await until(`readings in ${plot}`, async () => Number(await page.getAttribute(plot, "data-readings")) >= 3);

  await page.click("#take-photo");
  await until("the picture", () => page.$eval("#camera", (img) => img.complete && img.naturalWidth === 176));
  assert.equal(await page.$eval("#camera", (img) => img.naturalHeight), 144);
  await until("the picture's caption", async () => /176 × 144/.test(await page.textContent("#camera-info")));
  const sequence = async () => Number((await page.textContent("#camera-info")).match(/picture (\d+)/)[1]);
  const before = await sequence();
  await page.check("#camera-live");
  await until("live pictures", async () => (await sequence()) >= before + 3);
  await page.uncheck("#camera-live");

  // Channels count from 0, as programs count them; Drive enables the motor first.
  assert.deepEqual(await page.$$eval("#motor-channel option", (o) => o.map((x) => x.textContent)), ["0", "1", "2", "3", "4", "5"]);
  await page.selectOption("#motor-channel", { value: "2" });
  await page.$eval("#motor-pwm", (slider) => {
    slider.value = "-300";
    slider.dispatchEvent(new Event("input"));
  });
  assert.equal(await page.textContent("#motor-pwm-value"), "-300");
  await page.click("#motor-apply");
  // Type 0x1E enables channel 2; type 5 then carries channel 2 and -300 as a signed word, low byte first.
  await until("the motor frames at the robot", () =>
    /: 5E 02 01 00 1E 02 01 02 [\s\S]*received DcMotorPwmNonTimeCtr .* 05 03 02 D4 FE /.test(simLog));
  await page.click("#stop-all");
  await until("every motor stopped at the robot", () =>
    /06 0C 00 00 00 00 00 00 00 00 00 00 00 00 [\s\S]*1B 0C 00 00 00 00 00 00 00 00 00 00 00 00 [\s\S]*1E 02 00 0B /.test(simLog));

  // A recording keeps every segment from start to stop.
  await page.click("#record-start");
  await until("several segments", async () => Number((await page.textContent("#record-info")).match(/([\d.]+) s/)?.[1]) >= 0.7);
  await page.click("#record-stop");
  await until("the recording", async () => /recorded [\d.]+ s/.test(await page.textContent("#record-info")));
  assert.ok(Number((await page.textContent("#record-info")).match(/([\d.]+) s/)[1]) >= 0.7);
  assert.match(await page.getAttribute("#voice", "src"), /^blob:/);

  if (process.env.SCREENSHOT) await page.screenshot({ path: process.env.SCREENSHOT, fullPage: true });
});

test("on a phone the page fits its width, and a viewer sees no controls it may not use", async () => {
  const phone = await browser.newPage({ viewport: { width: 390, height: 844 } });
  await phone.goto(pageUrl("viewer"));
  await until("the viewer's link", async () => (await phone.textContent("#state-robot")) === "robot: answering");
  assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth) <= 390, "no sideways scrolling");
  for (const field of ["#broker", "#user", "#password", "#connect"]) {
    const box = await phone.locator(field).boundingBox();
    assert.ok(box && box.x >= 0 && box.x + box.width <= 390, `${field} on screen`);
  }
  await until("the viewer's note", () => phone.isVisible("#role-note"));
  assert.equal(await phone.isDisabled("#motor-apply"), true);
  assert.equal(await phone.isDisabled("#take-photo"), true);
  await phone.close();
});
