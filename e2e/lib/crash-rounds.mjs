// Crash safety of the real program: it is killed with SIGKILL at random
// moments while a burst of changes is in flight, again and again on the same
// data directory. After every kill, blocker.json and settings.json must each
// hold a state the program had saved: never torn, empty or set aside, and
// nothing once saved is lost.
//
// Each round starts a fresh WebDriver session (and so a fresh program) from a
// driver process that lives for the whole part. The kills are split into
// parts, one test file each, so that each file stays well within the
// runner's bound on a busy machine.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { randomUUID } from "node:crypto";
import path from "node:path";
import { App, automationBinary, DEFAULT_SETTINGS, waitFor } from "./app.mjs";

const KILLS_PER_PART = Number(process.env.SORVANE_CRASH_KILLS ?? 50);
const LANES = Number(process.env.SORVANE_CRASH_LANES ?? 2);
const SEEDED_SITES = 400;
const SITES_PER_BURST = 4;
const MAX_KILL_DELAY_MS = 400;
const SETTINGS = "settings.json";
const PROBE_KEY = "crashProbe";
const BUILT_IN = "always-blocked";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const UTC_INSTANT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?Z$/;
const LOCAL_DATE = /^\d{4}-\d{2}-\d{2}$/;
const STATE_KEYS = ["schema_version", "enabled", "groups", "sites", "daily_used_seconds", "daily_used_date", "group_bypass"];
const GROUP_KEYS = ["id", "name", "schedule", "session_blocking", "daily_limit_minutes"];
const SITE_KEYS = ["id", "domain", "added_at", "block_mode", "group_id"];
const SETTINGS_FIELDS = {
  focusMinutes: "number",
  breakMinutes: "number",
  longBreakMinutes: "number",
  soundEnabled: "boolean",
  trayEnabled: "boolean",
  autoFocusOnPhaseEnd: "boolean",
  commitmentLockdown: "boolean",
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;

// ---- shape of what the program writes -------------------------------------

function checkSchedule(schedule, where) {
  if (schedule === null) return;
  assert.deepEqual(Object.keys(schedule), ["days", "start_time", "end_time"], `${where}: schedule keys`);
  assert.ok(schedule.days.length === 7 && schedule.days.every((d) => typeof d === "boolean"), `${where}: schedule days`);
  for (const time of [schedule.start_time, schedule.end_time]) {
    assert.ok(time.length === 2 && time.every((n) => isCount(n) && n <= 255), `${where}: schedule time`);
  }
}

function checkGroup(group, where) {
  assert.deepEqual(Object.keys(group), GROUP_KEYS, `${where}: group keys`);
  assert.ok(group.id === BUILT_IN || UUID.test(group.id), `${where}: group id ${group.id}`);
  assert.equal(typeof group.name, "string", `${where}: group name`);
  checkSchedule(group.schedule, where);
  assert.equal(typeof group.session_blocking, "boolean", `${where}: session_blocking`);
  assert.ok(group.daily_limit_minutes === null || isCount(group.daily_limit_minutes), `${where}: daily limit`);
}

function checkSite(site, groupIds, where) {
  assert.deepEqual(Object.keys(site), SITE_KEYS, `${where}: site keys`);
  assert.match(site.id, UUID, `${where}: site id`);
  assert.equal(typeof site.domain, "string", `${where}: domain`);
  assert.match(site.added_at, UTC_INSTANT, `${where}: added_at`);
  assert.deepEqual(site.block_mode, { mode: "permanent" }, `${where}: block_mode`);
  assert.ok(groupIds.has(site.group_id), `${where}: site ${site.domain} in unknown group ${site.group_id}`);
}

/** Parses blocker.json and checks that it is a whole state as the program writes it. */
function readBlockerState(dataDir, where) {
  const text = readFileSync(path.join(dataDir, "blocker.json"), "utf8");
  assert.ok(text.length > 0, `${where}: blocker.json is empty`);
  const state = JSON.parse(text);
  assert.deepEqual(Object.keys(state), STATE_KEYS, `${where}: state keys`);
  assert.equal(state.schema_version, 1, `${where}: schema_version`);
  assert.equal(typeof state.enabled, "boolean", `${where}: enabled`);
  assert.match(state.daily_used_date, LOCAL_DATE, `${where}: daily_used_date`);
  for (const group of state.groups) checkGroup(group, where);
  const groupIds = new Set(state.groups.map((g) => g.id));
  assert.equal(groupIds.size, state.groups.length, `${where}: duplicate group ids`);
  const builtIn = state.groups.find((g) => g.id === BUILT_IN);
  assert.ok(builtIn, `${where}: the built-in group is missing`);
  assert.equal(builtIn.name, "Always Blocked", `${where}: built-in group name`);
  for (const site of state.sites) checkSite(site, groupIds, where);
  assert.equal(new Set(state.sites.map((s) => s.id)).size, state.sites.length, `${where}: duplicate site ids`);
  assert.equal(new Set(state.sites.map((s) => s.domain)).size, state.sites.length, `${where}: duplicate domains`);
  for (const [id, seconds] of Object.entries(state.daily_used_seconds)) {
    assert.ok(groupIds.has(id) && isCount(seconds), `${where}: usage entry ${id}`);
  }
  for (const [id, until] of Object.entries(state.group_bypass)) {
    assert.ok(groupIds.has(id) && UTC_INSTANT.test(until), `${where}: extra time entry ${id}`);
  }
  return state;
}

/** Parses settings.json when it exists; checks the settings record and the probe. */
function readSettings(dataDir, where) {
  const file = path.join(dataDir, SETTINGS);
  if (!existsSync(file)) return null;
  const text = readFileSync(file, "utf8");
  assert.ok(text.length > 0, `${where}: settings.json is empty`);
  const entries = JSON.parse(text);
  assert.ok(entries && typeof entries === "object" && !Array.isArray(entries), `${where}: settings.json is no object`);
  if ("pomodoro" in entries) {
    for (const [field, type] of Object.entries(SETTINGS_FIELDS)) {
      assert.equal(typeof entries.pomodoro[field], type, `${where}: pomodoro.${field}`);
    }
  }
  if (PROBE_KEY in entries) assert.ok(isCount(entries[PROBE_KEY]), `${where}: ${PROBE_KEY}`);
  return entries;
}

// ---- what the test asked for and what it has seen saved --------------------

class History {
  constructor() {
    this.asked = new Set(); // every domain the test asked to add
    this.removing = new Set(); // domains whose removal was asked
    this.gone = new Set(); // removed domains already found absent on disk
    this.sites = new Map(); // domain -> site, as last found on disk
    this.groups = new Map(); // group id -> name, as last found on disk
    this.probe = -1; // the settings probe as last found on disk
    this.stats = { killedMidBurst: 0, burstWhole: 0, burstLost: 0 };
    this.stuckStarts = []; // what the processes were doing when a start got stuck
  }

  /** A site to remove in the next burst: one already on disk and not yet being removed. */
  pickRemoval(round) {
    if (round % 3 !== 0) return null;
    for (const [domain, site] of this.sites) {
      if (!this.removing.has(domain) && domain.endsWith(".crash.example")) return site;
    }
    return null;
  }

  /** Checks the files on disk against everything seen before, then remembers them. */
  observe(state, settings, round, burstDomains, where) {
    const now = new Map(state.sites.map((s) => [s.domain, s]));
    for (const domain of now.keys()) assert.ok(this.asked.has(domain), `${where}: ${domain} was never asked for`);
    for (const [domain, site] of this.sites) {
      if (this.removing.has(domain)) continue;
      const kept = now.get(domain);
      assert.ok(kept, `${where}: saved site ${domain} was lost`);
      assert.equal(kept.id, site.id, `${where}: saved site ${domain} changed its id`);
      assert.equal(kept.group_id, site.group_id, `${where}: saved site ${domain} changed its group`);
    }
    for (const domain of this.gone) assert.ok(!now.has(domain), `${where}: removed site ${domain} came back`);
    const groupsNow = new Map(state.groups.map((g) => [g.id, g.name]));
    for (const [id, name] of this.groups) {
      assert.equal(groupsNow.get(id), name, `${where}: saved group ${name} was lost or renamed`);
    }
    const probe = settings?.[PROBE_KEY] ?? -1;
    assert.ok(probe >= this.probe, `${where}: settings went back from round ${this.probe} to ${probe}`);
    assert.ok(probe <= round, `${where}: settings hold round ${probe}, not yet asked for`);

    const savedOfBurst = burstDomains.filter((d) => now.has(d)).length;
    if (savedOfBurst === burstDomains.length) this.stats.burstWhole += 1;
    else if (savedOfBurst === 0) this.stats.burstLost += 1;
    else this.stats.killedMidBurst += 1;

    for (const domain of this.removing) if (!now.has(domain)) this.gone.add(domain);
    this.sites = now;
    this.groups = groupsNow;
    this.probe = probe;
  }
}

// ---- one round ----------------------------------------------------------------

// Runs in the page: starts every call of the burst and returns at once,
// leaving them all in flight.
const FIRE_BURST = `
  const [domains, groupName, groupDomain, removeId, settings, round, store, probeKey] = arguments;
  const invoke = window.sorvane.invoke;
  const ignore = () => {};
  for (const domain of domains) invoke("add_blocked_site", { domain, blockMode: null }).catch(ignore);
  invoke("add_block_group", { name: groupName, schedule: null, sessionBlocking: true, dailyLimitMinutes: 30 })
    .then((group) => invoke("add_site_to_group", { domain: groupDomain, groupId: group.id }))
    .catch(ignore);
  if (removeId) invoke("remove_blocked_site", { id: removeId }).catch(ignore);
  invoke("plugin:store|set", { path: store, key: "pomodoro", value: settings })
    .then(() => invoke("plugin:store|set", { path: store, key: probeKey, value: round }))
    .then(() => invoke("plugin:store|save", { path: store }))
    .catch(ignore);
  return true;`;

function programPids(app) {
  return app.driver.programs().filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === automationBinary;
    } catch {
      return false;
    }
  });
}

/** SIGKILLs the program and forgets its session, which died with it. */
async function killProgram(app) {
  const pids = programPids(app);
  assert.ok(pids.length > 0, "the program is not running");
  for (const pid of pids) process.kill(pid, "SIGKILL");
  await waitFor(() => programPids(app).length === 0, { what: "the killed program to be gone" });
  const dead = app.session;
  app.session = null;
  await dead.quit().catch(() => {}); // frees the driver for the next session
}

/** What the driver and the program were doing, for a round that got stuck. */
function describeStuck(app) {
  const lines = [];
  for (const pid of [app.driver.process.pid, ...app.driver.programs()]) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      const wchan = readFileSync(`/proc/${pid}/wchan`, "utf8");
      lines.push(`${pid} ${readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ")}state ${fields[0]} waiting in ${wchan}`);
    } catch {
      lines.push(`${pid} gone`);
    }
  }
  return `${lines.join("\n")}\ndriver said: ${app.driver.stderr.slice(-1500)}`;
}

/** `promise`, or a failure naming `what` and the processes' state after `ms`. */
async function within(ms, what, app, promise) {
  let timer;
  const stuck = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took over ${ms / 1000} s:\n${describeStuck(app)}`)), ms);
  });
  try {
    return await Promise.race([promise, stuck]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Starts the program for a round. A start that gets stuck is tried once more
 * with a fresh driver, and noted: stuck twice on the same data directory
 * means the program cannot start after the kill, and fails the round.
 */
async function startProgram(app, history, where) {
  try {
    await within(60_000, `${where}: the start`, app, app.start());
  } catch (error) {
    history.stuckStarts.push(error.message);
    await app.driver.stop();
    app.session = null;
    app.driver.executor = null;
    await within(60_000, `${where}: the start after a stuck one`, app, app.start());
  }
}

async function crashRound(app, history, round) {
  const where = `round ${round}`;
  await startProgram(app, history, where);
  const domains = Array.from({ length: SITES_PER_BURST }, (_, i) => `r${round}-${i}.crash.example`);
  const groupDomain = `g${round}.crash.example`;
  for (const domain of [...domains, groupDomain]) history.asked.add(domain);
  const removal = history.pickRemoval(round);
  if (removal) history.removing.add(removal.domain);
  const settings = {
    focusMinutes: 5 + 5 * (round % 18),
    breakMinutes: 1 + (round % 30),
    longBreakMinutes: 15,
    soundEnabled: round % 2 === 0,
    trayEnabled: true,
    autoFocusOnPhaseEnd: round % 3 === 0,
    commitmentLockdown: false,
  };
  await within(30_000, `${where}: the burst`, app, app.run(FIRE_BURST, domains, `Crash ${round}`, groupDomain, removal?.id ?? null, settings, round, SETTINGS, PROBE_KEY));
  await sleep(Math.random() * MAX_KILL_DELAY_MS);
  await within(30_000, `${where}: the kill`, app, killProgram(app));

  const state = readBlockerState(app.dataDir, where);
  const settingsEntries = readSettings(app.dataDir, where);
  history.observe(state, settingsEntries, round, [...domains, groupDomain], where);
  const setAside = readdirSync(app.dataDir).filter((name) => name.includes(".unreadable-"));
  assert.deepEqual(setAside, [], `${where}: the program found a file it could not read`);
}

// ---- a data directory that already holds a sizeable state ------------------

// Large enough that every save takes a while to write: a save that is not
// atomic would be caught half written.
function seedDataDir(app, history) {
  const focusGroup = { id: randomUUID(), name: "Seeded focus", schedule: null, session_blocking: true, daily_limit_minutes: null };
  const builtIn = { id: BUILT_IN, name: "Always Blocked", schedule: null, session_blocking: false, daily_limit_minutes: null };
  const sites = Array.from({ length: SEEDED_SITES }, (_, i) => ({
    id: randomUUID(),
    domain: `seed-${i}.example`,
    added_at: "2026-01-02T03:04:05Z",
    block_mode: { mode: "permanent" },
    group_id: i % 4 === 0 ? focusGroup.id : BUILT_IN,
  }));
  const state = {
    schema_version: 1,
    enabled: true,
    groups: [focusGroup, builtIn],
    sites,
    daily_used_seconds: {},
    daily_used_date: "2026-01-02",
    group_bypass: {},
  };
  mkdirSync(app.dataDir, { recursive: true });
  writeFileSync(path.join(app.dataDir, "blocker.json"), JSON.stringify(state, null, 2));
  writeFileSync(path.join(app.dataDir, SETTINGS), JSON.stringify({ pomodoro: DEFAULT_SETTINGS, [PROBE_KEY]: 0 }, null, 2));
  for (const site of sites) history.asked.add(site.domain);
  history.observe(readBlockerState(app.dataDir, "seed"), readSettings(app.dataDir, "seed"), 0, [], "seed");
  history.stats.burstWhole = 0;
}

// ---- the tests ----------------------------------------------------------------

/**
 * Defines the tests of one part: `KILLS_PER_PART` kills spread over `LANES`
 * independent lanes (each its own data directory, driver and program), which
 * run side by side since a round spends most of its time waiting for the
 * program to start.
 */
export function defineCrashTests(part) {
  const lanes = Array.from({ length: LANES }, () => ({ app: new App(), history: new History(), rounds: 0 }));

  before(async () => {
    for (const lane of lanes) seedDataDir(lane.app, lane.history);
    await Promise.all(lanes.map((lane) => lane.app.driver.start()));
  });

  after(async () => {
    await Promise.all(lanes.map((lane) => lane.app.stop()));
  });

  test(`part ${part}: ${KILLS_PER_PART} kills with SIGKILL in the middle of a burst of changes`, async () => {
    const share = (index) => Math.floor((KILLS_PER_PART + LANES - 1 - index) / LANES);
    await Promise.all(
      lanes.map(async (lane, index) => {
        for (let n = share(index); n > 0; n -= 1) await crashRound(lane.app, lane.history, (lane.rounds += 1));
      }),
    );
  });

  test(`part ${part}: after the kills the program starts on the last saved state`, async (t) => {
    const stats = { killedMidBurst: 0, burstWhole: 0, burstLost: 0, strays: 0 };
    await Promise.all(lanes.map((lane) => startProgram(lane.app, lane.history, "last start")));
    for (const { app, history } of lanes) {
      const state = readBlockerState(app.dataDir, "last start");
      const sites = await app.invoke("list_blocked_sites");
      assert.deepEqual(
        sites.map((s) => [s.id, s.domain, s.group_id]),
        state.sites.map((s) => [s.id, s.domain, s.group_id]),
      );
      const groups = await app.invoke("list_block_groups");
      assert.deepEqual(groups.map((g) => g.id), state.groups.map((g) => g.id));
      const probe = await app.invoke("plugin:store|get", { path: SETTINGS, key: PROBE_KEY });
      assert.equal(probe, history.probe);
      for (const key of ["killedMidBurst", "burstWhole", "burstLost"]) stats[key] += history.stats[key];
      stats.strays += readdirSync(app.dataDir).filter((name) => name.includes(".tmp-")).length;
      for (const stuck of history.stuckStarts) t.diagnostic(`a start got stuck and was retried: ${stuck}`);
    }
    t.diagnostic(`bursts cut short ${stats.killedMidBurst}, saved whole ${stats.burstWhole}, lost whole ${stats.burstLost}`);
    t.diagnostic(`temporary files left behind by the kills: ${stats.strays}`);
    // The kills must have hit the program at work, not only before or after it.
    assert.ok(stats.killedMidBurst > 0, "no kill landed in the middle of a burst");
    assert.ok(stats.burstWhole > 0, "no burst was ever saved whole");
  });
}
