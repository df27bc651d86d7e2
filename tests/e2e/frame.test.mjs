// The page frame in the real window against the stand-ins: sign-in through the
// loopback receiver, the week's shoots, a preference across a restart, the live
// socket's reconnect, sign-out.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { closeWindow, openWindow, screenshots, setDarkMode, sleep, useStandIns, waitFor } from './harness.mjs';

const shot = screenshots('');

const text = async (driver, css) => (await driver.findElement(By.css(css))).getText();

describe('the page frame against the stand-ins', () => {
  let standIns;
  let desktop;
  let driver;
  let settingsFile;

  before(async () => {
    standIns = await startStandIns();
    ({ desktop, driver } = await openWindow({ prepare: (d) => (settingsFile = useStandIns(d, standIns)) }));
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  it('starts on Calendar with empty storage and offers the sign-in', async () => {
    const card = await driver.wait(until.elementLocated(By.id('calendar-sign-in')), 20_000);
    assert.equal(await card.getText(), 'Sign in with Google');
    assert.equal((await driver.findElements(By.css('.cal-event'))).length, 0);
    await shot(driver, '01-calendar-signed-out');
  });

  it('signs in through the loopback receiver and shows the week of shoots', async () => {
    await driver.findElement(By.id('sign-in')).click();
    await driver.wait(until.elementLocated(By.id('logout')), 30_000);
    // The greeting follows the sign-in's answer a moment after the button.
    await waitFor('the greeting', async () => (await driver.findElements(By.css('.welcome'))).length > 0);
    assert.equal(await text(driver, '.welcome'), 'Welcome Sam Rivers');
    await waitFor('the week', async () => (await driver.findElements(By.css('.cal-event'))).length >= 5);
    const page = await driver.executeScript('return document.body.innerText');
    for (const s of ['12 Elm St, Springfield — Photos + Aerial', '88 Lakeview Dr — Photos + Matterport'])
      assert.ok(page.includes(s), `${s} in ${page}`);
    // The sign-in was tied to its own state, and the page keeps no token.
    const auth = standIns.state.requests.find((r) => r.path === '/auth/google');
    assert.match(auth.query.state, /^[0-9a-f]{32}$/);
    assert.equal(auth.query.flow, 'loopback');
    const storage = await driver.executeScript('return JSON.stringify(localStorage)');
    assert.doesNotMatch(storage, /ya29|1\/\//);
    assert.equal(JSON.parse(storage).user_email_cache, 'sam.photographer@example.com');
    await shot(driver, '02-calendar-week');
  });

  it('opens the live socket with the session as its credential and hears live refreshes', async () => {
    const authed = await waitFor('an authed socket', () => [...standIns.state.sockets].find((c) => c.authed));
    assert.equal(authed.email, 'sam.photographer@example.com');
    // Every call to the server carried the bearer.
    const calls = standIns.state.requests.filter((r) => r.service === 'maker' && r.method === 'POST');
    assert.ok(calls.some((r) => r.path === '/update-settings'));
    for (const r of calls) assert.match(r.auth ?? '', /^Bearer ya29\.stand-in-/, r.path);

    const day = standIns.state.events[0].start.dateTime.slice(0, 10);
    standIns.state.events.push({
      id: 'live1',
      summary: 'Booked just now — 5 Pine St',
      description: '',
      location: '5 Pine St',
      start: { dateTime: `${day}T18:00:00-06:00` },
      end: { dateTime: `${day}T19:00:00-06:00` },
    });
    standIns.broadcast({ type: 'calendar_refresh', action: 'added', title: '5 Pine St' });
    await waitFor('the live event', async () =>
      (await driver.executeScript("return document.body.innerText")).includes('Booked just now — 5 Pine St'),
    );
  });

  it('reconnects after the server drops the socket, and sends auth again', async () => {
    const before = [...standIns.state.sockets].length;
    assert.equal(before, 1);
    for (const c of standIns.state.sockets) c.ws.terminate();
    await waitFor('the socket gone', () => standIns.state.sockets.size === 0, 5_000);
    // The page waits 5 s before it reconnects.
    const again = await waitFor('a new authed socket', () => [...standIns.state.sockets].find((c) => c.authed), 15_000);
    assert.equal(again.messages[0].type, 'auth');
  });

  it('keeps a preference across a restart', async () => {
    await setDarkMode(driver);
    await shot(driver, '03-settings-dark');
    const store = join(desktop.env.XDG_CONFIG_HOME, 'com.orvel.kestrelbay', '.settings.dat');
    await waitFor('the store on disk', () => existsSync(store) && JSON.parse(readFileSync(store, 'utf8')).darkMode === true);
    await sleep(1500); // local storage reaches disk on the web view's schedule
    await desktop.close(driver);

    driver = await desktop.launch();
    await waitFor('dark mode after the restart', async () =>
      (await driver.findElement(By.css('.shell')).getAttribute('class')).includes('dark'),
    );
    // Still signed in: the week loads again.
    await driver.wait(until.elementLocated(By.id('logout')), 20_000);
    await waitFor('the week again', async () => (await driver.findElements(By.css('.cal-event'))).length >= 5);
    await shot(driver, '04-calendar-dark-after-restart');
  });

  it('signs out: the server hears of it, the token file goes, the calendar empties', async () => {
    await driver.findElement(By.id('logout')).click();
    await driver.wait(until.elementLocated(By.id('calendar-sign-in')), 20_000);
    const logout = await waitFor('the logout notice', () => standIns.state.requests.find((r) => r.path === '/logout' && r.method === 'POST'));
    assert.match(logout.auth, /^Bearer ya29\.stand-in-/);
    assert.deepEqual(Object.keys(logout.body).sort(), ['calendarId', 'machineId']);
    assert.equal(existsSync(join(desktop.env.XDG_CONFIG_HOME, 'com.orvel.kestrelbay', 'token.json')), false);
    assert.equal(await driver.executeScript("return localStorage.getItem('cached_cal_events')"), '[]');
    await waitFor('the socket closed', () => standIns.state.sockets.size === 0, 5_000);
    await shot(driver, '05-signed-out');
  });

  // The refusal carries the state but no tokens: the receiver keeps the port
  // (for the real return, not for whoever binds it next) until the user cancels.
  it('a refused sign-in keeps waiting until it is cancelled, and leaves the user signed out', async () => {
    standIns.state.refuseSignIn = true;
    const before = standIns.state.requests.length;
    await driver.findElement(By.id('sign-in')).click();
    await waitFor('the refusal sent', () => standIns.state.requests.slice(before).some((r) => r.path === '/auth/google'), 15_000);
    const cancel = await driver.wait(until.elementLocated(By.id('sign-in-cancel')), 15_000);
    assert.equal((await driver.findElements(By.id('logout'))).length, 0);
    await cancel.click();
    await waitFor('the button back', async () => (await text(driver, '#sign-in')) === 'Sign in', 15_000);
    assert.equal((await driver.findElements(By.id('logout'))).length, 0);
    assert.equal(existsSync(join(desktop.env.XDG_CONFIG_HOME, 'com.orvel.kestrelbay', 'token.json')), false);
    standIns.state.refuseSignIn = false;
  });
});
