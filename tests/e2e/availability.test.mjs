// The availability manager in the real window against the Google stand-in: a
// weekly slot, a day toggle, a series deleted, time off over a later range, a
// shoot moved into an open slot, and the moved shoot's card animating in.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { sampleWeek } from '../standins/samples.mjs';
import { closeWindow, openTab, openWindow, screenshots, setDarkMode, signIn, sleep, waitFor } from './harness.mjs';

const shot = screenshots('', { frames: true, settleMs: 150 });

// The manager is one of the side menu's tools.
async function openManager(driver) {
  await driver.findElement(By.id('calendar-menu')).click();
  const menu = await driver.wait(until.elementLocated(By.id('side-menu')), 30_000);
  // It slides in before its buttons take clicks.
  await waitFor('the menu in place', async () => (await menu.getRect()).x === 0, 30_000);
  await driver.findElement(By.id('side-menu-availability')).click();
}

const pad = (n) => String(n).padStart(2, '0');
const key = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const today = new Date();
const sunday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - today.getDay());
const dayOfWeek = (i) => key(new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() + i));
const later = (i) => key(new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() + 21 + i));

// Three weeks on: two open slots and a shoot, outside the shown week.
function laterEvents() {
  const at = (day, hh) => `${day}T${pad(hh)}:00:00-06:00`;
  const ev = (id, day, hh, summary) => ({
    id,
    status: 'confirmed',
    summary,
    description: '',
    location: '',
    start: { dateTime: at(day, hh), timeZone: 'America/Chicago' },
    end: { dateTime: at(day, hh + 1), timeZone: 'America/Chicago' },
  });
  return [ev('late-open-a', later(1), 10, 'Open'), ev('late-shoot', later(2), 9, '44 Quarry Rd — Photos'), ev('late-open-b', later(3), 14, 'Open')];
}

describe('the availability manager against the Google stand-in', () => {
  let standIns;
  let desktop;
  let driver;
  let answers;

  const googleSince = (n) => standIns.state.requests.slice(n).filter((r) => r.service === 'google' && r.path.startsWith('/calendar/'));
  const writes = (list) => list.filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path.replace('/calendar/v3/calendars/primary/events', '')}`);
  const asked = () => {
    const f = `${answers}.asked`;
    return existsSync(f) ? readFileSync(f, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
  };
  const answer = (...list) => writeFileSync(answers, JSON.stringify(list));

  // A controlled input set as a user's typing would: through the native setter.
  const setValue = (el, value) =>
    driver.executeScript(
      `const el = arguments[0];
       const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));`,
      el,
      value,
    );
  const button = (text, scope = '') =>
    driver.findElement(By.xpath(`${scope}//button[normalize-space()="${text}"]`));
  const dayCard = (date) => `//*[@id="availability-manager"]//section[@data-date="${date}"]`;
  const managerEvents = (date) =>
    driver.executeScript(
      `return [...document.querySelectorAll('#availability-manager section[data-date="${date}"] .avail-event')].map((e) => e.dataset.eventId + '|' + e.innerText.replace(/\\s+/g, ' ').trim())`,
    );
  const notLoading = () => waitFor('the list loaded', async () => (await driver.findElements(By.css('.avail-loading'))).length === 0);

  before(async () => {
    standIns = await startStandIns({ events: [...sampleWeek(), ...laterEvents()] });
    const prepare = (d) => {
      answers = join(d.home, 'dialog-answers.json');
      answer();
      d.env.KESTRELBAY_E2E_DIALOGS = answers;
    };
    ({ desktop, driver } = await openWindow({ standIns, prepare }));
    if (process.env.KB_DEBUG) await driver.executeScript("localStorage.setItem('cal_anim_debug', '1')");
    await signIn(driver, { events: 5 });
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  it('opens over the calendar with the week by day', async () => {
    await openManager(driver);
    await driver.wait(until.elementLocated(By.id('availability-manager')), 30_000);
    await notLoading();
    const monday = await managerEvents(dayOfWeek(1));
    const shoot1 = standIns.state.events.find((e) => e.id === 'shoot1').summary;
    assert.deepEqual(monday, [`shoot1|${shoot1.toUpperCase()} 9:00am - 10:30am`, 'open1|OPEN 1:00pm - 2:00pm']);
    const empty = await driver.findElement(By.xpath(`${dayCard(dayOfWeek(6))}//*[@class="avail-empty"]`));
    assert.equal(await empty.getAttribute('textContent'), 'No availability set');
    await shot(driver, 'availability-01-week');
  });

  it('adds a weekly slot on Monday and Wednesday', async () => {
    const n = standIns.state.requests.length;
    await driver.findElement(By.id('availability-add')).click();
    await driver.findElement(By.id('avail-repeat')).click();
    await setValue(await driver.findElement(By.id('avail-date')), dayOfWeek(0));
    for (const d of [1, 3]) await driver.findElement(By.css(`.avail-weekday[data-day="${d}"]`)).click();
    await setValue(await driver.findElement(By.id('avail-start')), '07:00');
    await setValue(await driver.findElement(By.id('avail-end')), '08:00');
    await shot(driver, 'availability-02-form');
    await driver.findElement(By.id('avail-save')).click();
    await waitFor('the form closed', async () => (await driver.findElements(By.id('availability-form'))).length === 0);
    const post = googleSince(n).find((r) => r.method === 'POST');
    const body = JSON.parse(post.body);
    assert.equal(body.summary, 'Open');
    assert.deepEqual(body.recurrence, ['RRULE:FREQ=WEEKLY;BYDAY=MO,WE']);
    assert.equal(body.start.timeZone, 'America/Chicago');
    await waitFor('the new slots listed', async () => (await managerEvents(dayOfWeek(3))).some((e) => e.includes('7:00am - 8:00am')));
    assert.ok((await managerEvents(dayOfWeek(1)))[0].includes('OPEN 7:00am - 8:00am'));
  });

  it('marks all of Monday unavailable, one patch per slot', async () => {
    const n = standIns.state.requests.length;
    const [instance] = (await managerEvents(dayOfWeek(1)))[0].split('|');
    await button('Mark All Day Unavailable', dayCard(dayOfWeek(1))).click();
    await waitFor('Monday changed', async () => (await managerEvents(dayOfWeek(1))).filter((e) => e.includes('UNAVAILABLE')).length === 2);
    const sent = googleSince(n).filter((r) => r.method === 'PATCH');
    assert.deepEqual(sent.map((r) => [decodeURIComponent(r.path.split('/').pop()), JSON.parse(r.body)]), [
      [instance, { summary: 'Unavailable' }],
      ['open1', { summary: 'Unavailable' }],
    ]);
    // Again: nothing to change, said in a message, nothing sent.
    const m = standIns.state.requests.length;
    await button('Mark All Day Unavailable', dayCard(dayOfWeek(1))).click();
    await waitFor('the message', () => asked().some((a) => a.title === 'Nothing to Change'));
    assert.equal(asked().at(-1).message, 'Every slot on this day is already marked Unavailable.');
    assert.deepEqual(writes(googleSince(m)), []);
  });

  it('deletes the whole series from one of its instances', async () => {
    const n = standIns.state.requests.length;
    const wed = (await managerEvents(dayOfWeek(3))).find((e) => e.includes('7:00am'));
    const [instance] = wed.split('|');
    await driver.findElement(By.css(`#availability-manager .avail-event[data-event-id="${instance}"]`)).click();
    await button('Delete', '//*[@id="availability-slot-window"]').click();
    const dialog = await driver.wait(until.elementLocated(By.css('[aria-label="Delete Recurring Event"]')), 30_000);
    assert.match(await dialog.getText(), /This is a recurring event\. Do you want to delete the entire series or just this instance\?/);
    await shot(driver, 'availability-03-recurring');
    await button('Entire Series').click();
    await waitFor('the series gone', async () => {
      const all = [...(await managerEvents(dayOfWeek(1))), ...(await managerEvents(dayOfWeek(3)))];
      return !all.some((e) => e.includes('7:00am'));
    });
    const master = instance.replace(/_\d{8}T\d{6}Z$/, '');
    const sent = googleSince(n);
    assert.ok(sent.some((r) => r.method === 'GET' && r.path.endsWith(`/${instance}`)), 'read the instance for its series');
    assert.deepEqual(writes(sent), [`DELETE /${master}`]);
  });

  it('takes time off over a later range: warns of the shoot, asks, marks the two open slots', async () => {
    const n = standIns.state.requests.length;
    const before = asked().length;
    answer(true);
    await driver.findElement(By.id('availability-time-off')).click();
    await setValue(await driver.findElement(By.id('time-off-start')), later(0));
    await setValue(await driver.findElement(By.id('time-off-end')), later(4));
    await shot(driver, 'availability-04-time-off');
    await button('Confirm Time Off').click();
    await waitFor('the success message', () => asked().some((a) => a.title === 'Success'));
    assert.deepEqual(
      asked().slice(before).map((a) => `${a.kind}|${a.title}|${a.message}`),
      [
        'warning|Scheduled Shoots Detected|You have scheduled shoots in the time selected. Please inform the front office they need to be moved.',
        'warning|Confirm Time Off|Proceed with marking remaining OPEN slots as Unavailable?',
        'info|Success|Successfully marked 2 open slots as Unavailable.',
      ],
    );
    const confirm = asked().find((a) => a.title === 'Confirm Time Off');
    assert.deepEqual([confirm.ok, confirm.cancel], ['Yes, Proceed', 'Cancel']);
    const sent = googleSince(n);
    const range = sent.find((r) => r.method === 'GET' && r.query.timeMin);
    assert.equal(Date.parse(range.query.timeMin), Date.parse(`${later(0)}T00:00:00-06:00`));
    assert.equal(Date.parse(range.query.timeMax), Date.parse(`${later(4)}T23:59:59-06:00`));
    assert.deepEqual(writes(sent), ['PATCH /late-open-a', 'PATCH /late-open-b']);
    for (const id of ['late-open-a', 'late-open-b']) assert.equal(standIns.state.events.find((e) => e.id === id).summary, 'Unavailable');
    assert.equal(standIns.state.events.find((e) => e.id === 'late-shoot').summary, '44 Quarry Rd — Photos');
  });

  it('reschedules a shoot into an open slot, and the moved card animates in once the manager closes', async () => {
    const n = standIns.state.requests.length;
    const shoot = standIns.state.events.find((e) => e.id === 'shoot3');
    const slot = standIns.state.events.find((e) => e.id === 'open4');
    const [shootStart, shootEnd, slotStart, slotEnd] = [shoot.start, shoot.end, slot.start, slot.end].map((t) => t.dateTime);
    await driver.findElement(By.css('#availability-manager .avail-event[data-event-id="shoot3"]')).click();
    await button('Reschedule Shoot', '//*[@id="availability-slot-window"]').click();
    // The list of the day shown before (today may have a 1:00pm slot too) must not pass for
    // Thursday's; a window drawn again while the date went in is given the date again.
    await waitFor('the slots of Thursday', async () => {
      const text = await driver.findElement(By.id('reschedule-slot')).getText();
      if (!text.includes(`Slots for ${dayOfWeek(4)}`)) {
        await setValue(await driver.findElement(By.id('reschedule-date')), dayOfWeek(4));
        return false;
      }
      return text.includes('1:00pm - Open');
    }, 30_000, 250);
    const select = await driver.findElement(By.id('reschedule-slot'));
    assert.deepEqual(await driver.executeScript('return [...arguments[0].options].map((o) => o.textContent)', select), [
      `-- Slots for ${dayOfWeek(4)} --`,
      '1:00pm - Open',
    ]);
    await setValue(select, 'open4');
    await shot(driver, 'availability-05-reschedule');
    await button('Confirm Move').click();
    await waitFor('the shoot on Thursday', async () => (await managerEvents(dayOfWeek(4))).some((e) => e.startsWith('shoot3|')));
    const sent = googleSince(n);
    const patches = sent.filter((r) => r.method === 'PATCH').map((r) => [r.path.split('/').pop(), JSON.parse(r.body)]);
    assert.equal(patches.length, 2);
    assert.equal(patches[0][0], 'shoot3');
    assert.equal(Date.parse(patches[0][1].start.dateTime), Date.parse(slotStart));
    assert.equal(Date.parse(patches[0][1].end.dateTime), Date.parse(slotEnd));
    assert.equal(patches[1][0], 'open4');
    assert.equal(patches[1][1].summary, 'Open');
    assert.equal(Date.parse(patches[1][1].start.dateTime), Date.parse(shootStart));
    assert.equal(Date.parse(patches[1][1].end.dateTime), Date.parse(shootEnd));
    assert.ok((await managerEvents(dayOfWeek(3))).some((e) => e === 'open4|OPEN 9:00am - 10:30am'));

    // Back on the calendar the shoot enters its new day.
    await driver.findElement(By.css('#availability-manager .avail-title-row button[aria-label="Close"]')).click();
    await waitFor('the manager gone', async () => (await driver.findElements(By.id('availability-manager'))).length === 0, 30_000);
    await driver.executeScript(`document.querySelector('.cal-day[data-date="${dayOfWeek(4)}"]').scrollIntoView({ block: 'center' })`);
    if (process.env.KB_DEBUG) {
      await sleep(3000);
      console.log(desktop.log.split('\n').filter((l) => l.includes('cal-anim')).join('\n'));
      await shot(driver, 'availability-debug');
    }
    const entering = `return !!document.querySelector('.cal-day[data-date="${dayOfWeek(4)}"] [data-anim-key="shoot3"] .cal-card-entering')`;
    await waitFor('the card entering', () => driver.executeScript(entering), 10_000, 20);
    await shot(driver, 'availability-06-entering');
    // Done by the animation's end or its fallback timer; how soon is the animator's
    // own unit test, a loaded machine only delays it here.
    await waitFor('the enter finished', async () => !(await driver.executeScript(entering)), 30_000, 20);
    await sleep(1400);
    assert.equal(await driver.executeScript(entering), false);
    const seenStore = JSON.parse(await driver.executeScript("return localStorage.getItem('cal_seen_schedule_v1')"));
    assert.deepEqual(seenStore[dayOfWeek(4)].filter((s) => s.id === 'shoot3').map((s) => s.time), ['1:00pm']);
  });

  it('reads well in dark mode', async () => {
    await setDarkMode(driver);
    await openTab(driver, 'calendar');
    await openManager(driver);
    await driver.wait(until.elementLocated(By.id('availability-manager')), 30_000);
    await notLoading();
    await shot(driver, 'availability-07-dark');
    await driver.findElement(By.css('#availability-manager .avail-event[data-event-id="open2"]')).click();
    await shot(driver, 'availability-08-dark-slot');
    await button('Edit', '//*[@id="availability-slot-window"]').click();
    await shot(driver, 'availability-09-dark-form');
    await button('Cancel', '//*[@id="availability-form"]').click();
    await driver.findElement(By.css('#availability-slot-window button[aria-label="Close"]')).click();
  });
});
