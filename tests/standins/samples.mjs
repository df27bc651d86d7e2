// Sample bookings for the stand-in calendar: one week of shoots, holds and
// availability slots around a given day, in the calendar's -06:00 offset.
const pad = (n) => String(n).padStart(2, '0');
const key = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const at = (day, hh, mm = 0) => `${day}T${pad(hh)}:${pad(mm)}:00-06:00`;

// A booking's description as the company's booking system writes it, with the
// photographer-only block (`notes`: null leaves it out) and the office's part.
export function booking({ services, instructions = 'Lockbox on the front door, code 2468.', phone = '(217) 555-0142', sqFt = '2,150', company = 'Prairie Homes Realty', notes = {} }) {
  const block =
    notes === null
      ? ''
      : '<b>PHOTOG ONLY</b><br><br>' +
        `Images shot: ${notes.imagesShot ?? ''}<br><br>Total raw files: ${notes.totalRaw ?? ''}<br><br>` +
        `Reviewed on site: ${notes.reviewed ?? ''}<br><br>Completion time: ${notes.completionTime ?? ''}<br><br>` +
        `FO notes: ${notes.foNotes ?? ''}<br><br>Processing instructions: <b>*ProcReq ${notes.processing ?? ''}</b><br>*<br>`;
  return (
    `Appointment Instructions: ${instructions} Call the agent at ${phone} on arrival.<br>` +
    `Property:<br>Sq Ft: ${sqFt}<br>Scheduler: Jordan Lee<br>` +
    `Services: ${services} %<br>` +
    `Phone: ${phone}<br>` +
    `Client Profile:<br>Company: ${company}<br>QER: q-1042<br>REQ: None<br>` +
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
