// Sample bookings for the stand-in calendar: one week of shoots, holds and
// availability slots around a given day, in the calendar's -06:00 offset.
const pad = (n) => String(n).padStart(2, '0');
const key = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const at = (day, hh, mm = 0) => `${day}T${pad(hh)}:${pad(mm)}:00-06:00`;

// A booking's description as the company's booking system writes it, with the
// photographer-only block (`notes`: null leaves it out) and the office's part.
export function booking({ services, instructions = 'Lockbox on the front door, code 2468.', phone = '(217) 555-0142', sqFt = '2,150', type = null, billing = null, company = 'Prairie Homes Realty', client = null, notes = {} }) {
  const block =
    notes === null
      ? ''
      : '<b>PHOTOG ONLY</b><br><br>' +
        `Images shot: ${notes.imagesShot ?? ''}<br><br>Total raw files: ${notes.totalRaw ?? ''}<br><br>` +
        `Reviewed on site: ${notes.reviewed ?? ''}<br><br>Completion time: ${notes.completionTime ?? ''}<br><br>` +
        `FO notes: ${notes.foNotes ?? ''}<br><br>Processing instructions: <b>*ProcReq ${notes.processing ?? ''}</b><br>*<br>`;
  return (
    `Appointment Instructions: ${instructions} Call the agent at ${phone} on arrival.<br>` +
    `Property:<br>Sq Ft: ${sqFt}<br>${type === null ? '' : `Type: ${type}<br>`}Scheduler: Jordan Lee<br>` +
    `Services: ${services} %<br>` +
    (billing === null ? '' : `Billing: ${billing}<br>`) +
    `Phone: ${phone}<br>` +
    `Client Profile:<br>${client === null ? '' : `Name: ${client}<br>`}Company: ${company}<br>QER: q-1042<br>REQ: None<br>` +
    'Client Specific Instructions: Turn on every light before shooting. ---<br>' +
    '#####<br>' +
    block +
    '_____<br><b>PROCESSING ONLY</b><br>Deliver by 9 pm.'
  );
}

const DONE = { imagesShot: '30', totalRaw: '90', reviewed: 'Yes', completionTime: '10:15 AM', foNotes: 'None', processing: 'Standard' };

// Summary, description, location. Shoot 0 (Sunday) has its notes done but no
// media yet (the Upload badge); 1 is still to do; 2 is half done; 4 is to do.
const SHOOTS = [
  ['2 Cedar Ln — Photos', booking({ services: 'Full Shoot: 20', notes: DONE }), '2 Cedar Ln, Springfield, IL'],
  ['12 Elm St, Springfield — Photos + Aerial', booking({ services: 'Full Shoot: 25, Aerial Photos: 5, Aerial Drone, Floor Plan' }), '12 Elm St, Springfield, IL'],
  ['88 Lakeview Dr — Photos + Matterport', booking({ services: 'Full Shoot: 30, Matterport, Twilight', notes: { imagesShot: '30', totalRaw: '90' } }), '88 Lakeview Dr, Springfield, IL'],
  ['301 Oak Ave Unit 4 — Photos', booking({ services: 'Mini Shoot: 15', notes: null }), '301 Oak Ave Unit 4, Springfield, IL'],
  ['7 Birch Ct — Photos + Video', booking({ services: 'Full Shoot: 25, Video Walkthrough, Floor Plan' }), '7 Birch Ct, Chatham, IL'],
  ['1450 Prairie Rd — Photos + Zillow', booking({ services: 'Full Shoot: 35, Zillow 3D Home', notes: DONE }), '1450 Prairie Rd, Rochester, IL'],
];

function event(id, day, start, end, summary, description = '', location = '') {
  return {
    kind: 'calendar#event',
    id,
    status: 'confirmed',
    summary,
    description,
    location,
    start: { dateTime: at(day, ...start), timeZone: 'America/Chicago' },
    end: { dateTime: at(day, ...end), timeZone: 'America/Chicago' },
  };
}

// The week (Sunday to Saturday) that holds `today`.
export function sampleWeek(today = new Date()) {
  const sunday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - today.getDay());
  const out = [];
  const sundayKey = key(sunday);
  out.push(event('shoot0', sundayKey, [10, 0], [11, 30], ...SHOOTS[0]));
  for (let i = 1; i <= 5; i++) {
    const day = key(new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() + i));
    const [summary, description, location] = SHOOTS[i];
    out.push(event(`shoot${i}`, day, [9, 0], [10, 30], summary, description, location));
    out.push(event(`open${i}`, day, [13, 0], [14, 0], 'Open'));
    if (i % 2 === 0) out.push(event(`hold${i}`, day, [15, 30], [16, 30], 'HOLD — 9 Maple Ln', 'Hold for a listing agent', '9 Maple Ln'));
    if (i === 5) out.push(event(`off${i}`, day, [17, 0], [19, 0], 'Unavailable'));
  }
  return out;
}

// A day for the folder naming rules: an SDR twilight with aerials and video
// (the one booking that gets a folder), an open slot, a booking without a
// location and one without the photographer-only block.
export function namingDay(day) {
  return [
    event('naming-open', day, [9, 0], [10, 0], 'Open - 9am slot', booking({ services: 'Full Shoot: 20' }), '1 Cedar Ln, Springfield, IL'),
    event('naming-nowhere', day, [10, 0], [11, 0], 'Office Walkthrough', booking({ services: 'Full Shoot: 10' }), ''),
    event('naming-nonotes', day, [11, 0], [12, 0], '9 Maple Ln — Photos', booking({ services: 'Mini Shoot: 15', notes: null }), '9 Maple Ln, Springfield, IL'),
    event(
      'naming-sdr',
      day,
      [18, 30],
      [19, 30],
      'SDR Twilight — 4821 Quellmoor Ave',
      booking({ services: 'Twilight, Aerial Photos: 5, Video Walkthrough', client: 'Jordan Q. Abernathy Jr' }),
      '4821 Quellmoor Ave, Tarnwick, TX 75001',
    ),
  ];
}

// A day for the Files tab's target shoot: two bookings at 9 am, the first
// asking for 25 images and 5 aerials, and an open slot at the same time.
export function shootFilesDay(day) {
  return [
    event('files-open', day, [9, 0], [10, 0], 'Open', booking({ services: 'Full Shoot: 20' }), '1 Cedar Ln, Springfield, IL'),
    event('files-elm', day, [9, 0], [10, 30], '12 Elm St — Photos + Aerial', booking({ services: 'Full Shoot: 25, Aerial Photos: 5, Aerial Drone' }), '12 Elm St, Springfield, IL'),
    event('files-birch', day, [9, 0], [10, 0], '7 Birch Ct — Photos', booking({ services: 'Mini Shoot: 15' }), '7 Birch Ct, Chatham, IL'),
  ];
}

// The week of `today`, named by its Sunday (YYYY-MM-DD).
export function weekOf(today = new Date()) {
  return key(new Date(today.getFullYear(), today.getMonth(), today.getDate() - today.getDay()));
}

// The local run's bookings around `today`: this week's samples, a second shoot
// on Wednesday (its first has no photographer-only block, so no folder), the
// naming rules' day on Saturday, and two years of history before the week.
// Every day of the week holds a shoot that gets a folder, so whatever day the
// run starts on, today's folders can be made, filled from a card and noted.
export function localRunBookings(today = new Date()) {
  const sunday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - today.getDay());
  const day = (i) => key(new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() + i));
  const willow = event(
    'shoot3b',
    day(3),
    [11, 0],
    [12, 30],
    '56 Willow Bend — Photos + Floor Plan',
    booking({ services: 'Full Shoot: 20, Floor Plan', client: 'Dana Whitfield' }),
    '56 Willow Bend, Springfield, IL',
  );
  return [...bookingHistory({ today }).events, ...sampleWeek(today), willow, ...namingDay(day(6))];
}

// `count` shoots spread over the week, for the window benchmark.
export function manyShoots(count, today = new Date()) {
  const sunday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - today.getDay());
  const out = [];
  for (let n = 0; n < count; n++) {
    const day = key(new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() + (n % 7)));
    const slot = Math.floor(n / 7);
    const hh = 6 + Math.floor(slot / 4);
    const mm = (slot % 4) * 15;
    const [summary, description, location] = SHOOTS[1 + (n % (SHOOTS.length - 1))];
    out.push(event(`bulk${n}`, day, [hh, mm], [hh, mm + 10], `${summary} #${n}`, description, location));
  }
  return out;
}

// ---- two years of bookings, for the statistics screen --------------------------

// A small seeded generator, so every run books the same history.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The calendar's own offset on a day (it changes with daylight saving time).
function chicagoOffset(day, hh) {
  const probe = new Date(`${day}T${pad(hh)}:00:00Z`);
  const name = new Intl.DateTimeFormat('en-US', { timeZone: 'America/Chicago', timeZoneName: 'shortOffset' })
    .formatToParts(probe)
    .find((p) => p.type === 'timeZoneName').value; // "GMT-5"
  const h = Number(/GMT([+-]\d+)/.exec(name)?.[1] ?? -6);
  return `${h < 0 ? '-' : '+'}${pad(Math.abs(h))}:00`;
}

function localEvent(id, day, [hh, mm], minutes, summary, description = '', location = '') {
  const offset = chicagoOffset(day, hh);
  const endMin = hh * 60 + mm + minutes;
  return {
    kind: 'calendar#event',
    id,
    status: 'confirmed',
    summary,
    description,
    location,
    start: { dateTime: `${day}T${pad(hh)}:${pad(mm)}:00${offset}`, timeZone: 'America/Chicago' },
    end: { dateTime: `${day}T${pad(Math.floor(endMin / 60))}:${pad(endMin % 60)}:00${offset}`, timeZone: 'America/Chicago' },
  };
}

const STREETS = ['Cedar Ln', 'Elm St', 'Lakeview Dr', 'Oak Ave', 'Birch Ct', 'Prairie Rd', 'Maple Way', 'Willow Bend', 'Hickory Pl', 'Aspen Cir'];
const TOWNS = ['Springfield', 'Chatham', 'Rochester', 'Sherman', 'Petersburg'];
const TYPES = ['MLS-House', 'MLS-House', 'MLS-House', 'MLS-Condo', 'Portfolio - Builder', 'Port Commercial', 'Portfolio Multi-Family'];

// Bookings from the first day of the month `months` before today's month to
// the Saturday before today's week (that week is the sample week's), with the
// facts each shoot was made from: `facts` lists every event with its `kind`
// ("shoot", "fee", "cancelled", "open", "unavailable", "hold") and, for shoots,
// the images, raw files, size and services the description names. One month,
// the eighth, has no shoots at all.
export function bookingHistory({ today = new Date(), months = 24, seed = 20240601 } = {}) {
  const rnd = random(seed);
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const chance = (p) => rnd() < p;
  const first = new Date(today.getFullYear(), today.getMonth() - months, 1);
  const sunday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - today.getDay());
  const emptyMonth = key(new Date(first.getFullYear(), first.getMonth() + 7, 1)).slice(0, 7);
  const events = [];
  const facts = [];
  let n = 0;
  const add = (fact, ev) => {
    events.push(ev);
    facts.push({ id: ev.id, date: ev.start.dateTime.slice(0, 10), ...fact });
  };
  for (let d = new Date(first); d < sunday; d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1)) {
    const day = key(d);
    const quiet = day.startsWith(emptyMonth);
    const shoots = quiet || d.getDay() === 0 ? 0 : pick([1, 2, 2, 3, 3, 3, 4]);
    let hour = 8;
    for (let i = 0; i < shoots; i++, hour += 2) {
      const f = {
        kind: 'shoot',
        mini: chance(0.1),
        images: pick([15, 20, 25, 25, 30, 36, 40, 50]),
        aerial: chance(0.4) ? (chance(0.15) ? 'curb' : 'photos') : null,
        aerialImages: pick([2, 3, 5, 5, 6, 8]),
        droneVideo: chance(0.1),
        video: chance(0.12),
        floorPlan: chance(0.35),
        matterport: chance(0.2),
        twilight: chance(0.1),
        measurement: chance(0.08),
        gg: chance(0.15),
        bs: chance(0.12),
        raw: chance(0.9) ? pick([60, 75, 90, 120, 150]) : null,
        sqFt: chance(0.05) ? '' : chance(0.03) ? '1' : String(900 + Math.floor(rnd() * 6200)),
        type: pick(TYPES),
        tc: chance(0.25) ? pick([15, 25, 35, 50]) : null,
        weekend: d.getDay() === 6,
        discount: chance(0.08) ? pick([10, 20, 30]) : null,
        hour,
        minute: pick([0, 15, 30, 45]),
      };
      const ground = f.mini ? `Mini Shoot: ${Math.min(f.images, 10)}` : `Full Shoot: ${f.images}`;
      f.groundImages = f.mini ? Math.min(f.images, 10) : f.images;
      f.aerialImages = f.aerial ? f.aerialImages : 0;
      // the aerial line names every aerial service; other services come on the next line
      const aerialLine = [
        f.aerial === 'photos' ? `Aerial Photos: ${f.aerialImages}` : f.aerial === 'curb' ? `Aerial Curb Appeal Video and Photo: ${f.aerialImages}` : null,
        f.droneVideo ? 'Drone Video' : null,
      ].filter(Boolean);
      const others = [f.video ? 'Video Walkthrough' : null, f.floorPlan ? 'Floor Plan' : null, f.matterport ? 'Matterport' : null, f.twilight ? 'Twilight' : null, f.measurement ? 'Home Measurement' : null].filter(Boolean);
      const codes = [f.tc ? `tc${f.tc} %%` : null, f.weekend ? 'wk %%' : null, f.discount ? `DHdisc-${f.discount} %%` : null].filter(Boolean);
      const services = [[ground, ...aerialLine].join(', '), [...others, ...codes].join(' ')].filter(Boolean).join('<br>');
      const street = `${100 + Math.floor(rnd() * 9800)} ${pick(STREETS)}`;
      const town = pick(TOWNS);
      const words = [f.gg ? 'GG' : null, f.bs ? 'BS' : null].filter(Boolean).join(' ');
      const dh = /^port/i.test(f.type) && chance(0.2) ? ` (DH-${100 + Math.floor(rnd() * 900)})` : '';
      const summary = `${street} — Photos${words ? ` ${words}` : ''}${dh}`;
      const description = booking({
        services,
        sqFt: f.sqFt === '' ? '' : Number(f.sqFt).toLocaleString('en-US'),
        type: f.type,
        billing: 'Invoice the listing agent',
        notes: { imagesShot: String(f.groundImages), totalRaw: f.raw === null ? '' : String(f.raw), reviewed: 'Yes', completionTime: '', foNotes: 'None', processing: 'Standard' },
      });
      add(f, localEvent(`hist${n++}`, day, [f.hour, f.minute], 90, summary, description, `${street}, ${town}, IL`));
    }
    if (!quiet && d.getDay() !== 0) {
      for (let i = 0, opens = pick([1, 1, 2, 2]); i < opens; i++)
        add({ kind: 'open' }, localEvent(`hist${n++}`, day, [hour + i, 0], 60, 'Open'));
      if (chance(0.06)) {
        const street = `${100 + Math.floor(rnd() * 9800)} ${pick(STREETS)}`;
        add({ kind: 'cancelled' }, localEvent(`hist${n++}`, day, [7, 0], 60, `CX ${street} — Photos`, booking({ services: 'Full Shoot: 25' }), `${street}, Springfield, IL`));
      }
      if (chance(0.04)) {
        const street = `${100 + Math.floor(rnd() * 9800)} ${pick(STREETS)}`;
        add({ kind: 'fee' }, localEvent(`hist${n++}`, day, [7, 30], 30, `CX Fee — ${street}`, '', `${street}, Springfield, IL`));
      }
      if (chance(0.05)) add({ kind: 'hold' }, localEvent(`hist${n++}`, day, [18, 0], 60, 'HOLD — 9 Maple Ln', 'Hold for a listing agent', '9 Maple Ln'));
    }
    if (chance(0.3)) add({ kind: 'unavailable' }, localEvent(`hist${n++}`, day, [19, 0], 120, 'Unavailable'));
  }
  const last = new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() - 1);
  return { events, facts, start: key(first), end: key(last), emptyMonth };
}
