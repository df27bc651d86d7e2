// Sample bookings for the stand-in calendar: one week of shoots, holds and
// availability slots around a given day, in the calendar's -06:00 offset.
const pad = (n) => String(n).padStart(2, '0');
const key = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const at = (day, hh, mm = 0) => `${day}T${pad(hh)}:${pad(mm)}:00-06:00`;

const SHOOTS = [
  ['12 Elm St, Springfield — Photos + Aerial', 'Services: Photos, Aerial Drone, Floor Plan', '12 Elm St, Springfield, IL'],
  ['88 Lakeview Dr — Photos + Matterport', 'Services: Photos, Matterport, Twilight', '88 Lakeview Dr, Springfield, IL'],
  ['301 Oak Ave Unit 4 — Photos', 'Services: Photos', '301 Oak Ave Unit 4, Springfield, IL'],
  ['7 Birch Ct — Photos + Video', 'Services: Photos, Video Walkthrough, Floor Plan', '7 Birch Ct, Chatham, IL'],
  ['1450 Prairie Rd — Photos + Zillow', 'Services: Photos, Zillow 3D Home', '1450 Prairie Rd, Rochester, IL'],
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
  for (let i = 1; i <= 5; i++) {
    const day = key(new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() + i));
    const [summary, description, location] = SHOOTS[i - 1];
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
    const [summary, description, location] = SHOOTS[n % SHOOTS.length];
    out.push(event(`bulk${n}`, day, [hh, mm], [hh, mm + 10], `${summary} #${n}`, description, location));
  }
  return out;
}
