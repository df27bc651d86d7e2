// Sample team chat for the stand-in server: teammates, channels, direct
// conversations and a few days of messages, laid out relative to now so the
// Sync tab of a local run has unread rows, a mention, a thread, reactions,
// files and link previews.
import { deflateSync } from 'node:zlib';

// A real RGB PNG of `w`×`h`, each pixel from `pixel(x, y)` → [r, g, b].
export function png(w, h, pixel) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(body));
    return Buffer.concat([head, body, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    rows[y * (w * 3 + 1)] = 0;
    for (let x = 0; x < w; x++) rows.set(pixel(x, y), y * (w * 3 + 1) + 1 + x * 3);
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// A dusk sky over a dark roof line: something that reads as a photo in a tile.
export function duskPicture(w = 320, h = 200) {
  return png(w, h, (x, y) => {
    const roof = y > h * 0.62 + Math.abs(x - w / 2) * -0.35 && y > h * 0.45;
    if (roof) return [34, 30, 38];
    const t = y / h;
    return [Math.round(40 + 200 * t), Math.round(60 + 90 * t), Math.round(140 - 60 * t)];
  });
}

// A one-page PDF that says one line.
export function onePagePdf(text) {
  const stream = `BT /F1 18 Tf 72 720 Td (${text.replace(/[()\\]/g, '\\$&')}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

export const TEAMMATES = [
  { email: 'priya.natarajan@example.com', firstName: 'Priya', lastName: 'Natarajan' },
  { email: 'marcus.webb@example.com', firstName: 'Marcus', lastName: 'Webb' },
  { email: 'zoe.lindqvist@example.com', firstName: 'Zoë', lastName: 'Lindqvist' },
  { email: 'ann.ortiz@example.com', firstName: 'Ann', lastName: 'Ortiz' },
  { email: 'anna.kowalski@example.com', firstName: 'Anna', lastName: 'Kowalski' },
  { email: 'diego.fernandez@example.com', firstName: 'Diego', lastName: 'Fernández' },
];
const [PRIYA, MARCUS, ZOE, ANN, ANNA, DIEGO] = TEAMMATES.map((p) => p.email);

// Link previews the stand-in answers; `image` names a picture it serves itself.
export const PREVIEWS = {
  'https://tallowmere.com/guides/twilight-shoots': {
    title: 'Twilight shoots: a field guide',
    description: 'When to arrive, which lights to switch on, and how the sky swap is done before delivery.',
    image: 'dusk.png',
    siteName: 'Tallowmere',
  },
  'https://listings.example.com/88-birch-ct': {
    title: '88 Birch Ct, Chatham — 3D tour',
    description: 'Four bedrooms, two baths, a screened porch and a finished basement.',
    image: 'dusk.png',
    siteName: 'Listings',
  },
  'https://weather.example.com/springfield': {
    title: 'Springfield, IL: hourly forecast',
    description: 'Clear skies after 6 pm; sunset at 4:31 pm.',
    image: null,
    siteName: 'Weather',
  },
};

// The chat as a list of steps for the stand-in to replay: people, channels
// (members by address), conversations, then messages. `at(days, h, m)` is a
// local time `days` days before today.
export function sampleChat(user) {
  const me = user.email;
  const name = `${user.firstName} ${user.lastName}`.trim();
  const now = new Date();
  const at = (days, h, m = 0) => {
    const t = new Date(now.getFullYear(), now.getMonth(), now.getDate() - days, h, m).getTime();
    // Today's samples never lie in the future.
    return Math.min(t, Date.now() - 60_000 * (days === 0 ? 1 : 0));
  };
  const everyone = [me, ...TEAMMATES.map((p) => p.email)];
  return {
    admins: [PRIYA, me],
    channels: [
      { key: 'general', name: 'general', topic: 'Company-wide news and questions', isPrivate: false, members: everyone },
      { key: 'editing', name: 'editing', topic: 'Presets, LUTs and delivery questions', isPrivate: false, members: [me, PRIYA, ZOE, ANNA] },
      { key: 'drone', name: 'drone-ops', topic: 'Permits, flight windows and batteries', isPrivate: false, members: [DIEGO, MARCUS] },
      { key: 'leads', name: 'leads', topic: 'New agents and rates', isPrivate: true, members: [me, PRIYA] },
      { key: 'management', name: 'management', topic: 'Office only', isPrivate: true, members: [PRIYA, MARCUS] },
    ],
    conversations: [
      { key: 'priya', people: [me, PRIYA] },
      { key: 'marcus', people: [me, MARCUS] },
      { key: 'crew', people: [me, ZOE, DIEGO, ANN] },
      { key: 'office', people: [PRIYA, MARCUS] },
    ],
    // `read` moves the photographer's read marker to that message.
    messages: [
      { in: 'crew', from: ZOE, at: at(4, 17, 2), body: 'Who has the spare tripod plate? Mine snapped at the Maple St shoot.' },
      { in: 'crew', from: DIEGO, at: at(4, 17, 9), body: 'In the van, glovebox. Take it.' },
      { in: 'crew', from: me, at: at(4, 17, 15), body: 'Diego, you are a legend 🙌', read: true },

      { in: 'general', from: PRIYA, at: at(3, 9, 2), body: 'Morning all! Reminder: *twilight* shoots need the sky swap done before delivery. Guide: https://tallowmere.com/guides/twilight-shoots' },
      { in: 'general', from: MARCUS, at: at(3, 9, 5), body: 'Does that apply to the _Harbour View_ listings too?' },
      { in: 'general', from: PRIYA, at: at(3, 9, 7), body: 'Yes, every listing from this week on.' },
      { in: 'general', from: DIEGO, at: at(1, 16, 40), body: 'Drone permit for the lakefront came through ✈️', reactions: { '🎉': [me, ZOE], '👍': [PRIYA] } },
      { in: 'general', from: DIEGO, at: at(1, 16, 41), body: 'Flights are Thursday 7–9 am. Forecast: https://weather.example.com/springfield', read: true },
      { in: 'general', from: ZOE, at: at(0, 8, 15), body: `@${name} can you cover the 2 pm at 14 Alder Ln? I am stuck at the Marsh Rd shoot.`, mentions: [me] },
      { in: 'general', from: ANN, at: at(0, 8, 20), body: `I can take it if ${user.firstName} can't.`, key: 'cover' },
      { in: 'general', from: ZOE, at: at(0, 8, 24), body: 'Thanks Ann! I will send you the lockbox code.', replyTo: 'cover' },
      { in: 'general', from: ANN, at: at(0, 8, 26), body: 'No problem 👍', replyTo: 'cover' },

      {
        in: 'editing',
        from: ANNA,
        at: at(2, 11, 30),
        body: 'New LUT for interiors is in the shared drive. What changed:\n- warmer whites\n- less green in the shadows',
        files: [{ fileName: 'kitchen-before-after.png', mimeType: 'image/png', bytes: duskPicture() }],
      },
      { in: 'editing', from: me, at: at(2, 11, 48), body: 'Looks great. **Much** better than the old one.', reactions: { '❤️': [ANNA] } },
      { in: 'editing', from: PRIYA, at: at(0, 7, 50), body: 'Use the `sky-v3` preset for exteriors from now on.', read: true },

      { in: 'drone', from: DIEGO, at: at(1, 9, 0), body: 'Batteries are charged for Thursday.' },

      { in: 'leads', from: PRIYA, at: at(1, 13, 5), body: 'Three new agents signed this week. Rates sheet attached.', files: [{ fileName: 'rates-2026.pdf', mimeType: 'application/pdf', bytes: onePagePdf('Tallowmere rates 2026') }] },
      { in: 'leads', from: me, at: at(1, 13, 20), body: 'Thanks, I will print it for the van.', read: true },

      { in: 'priya', from: PRIYA, at: at(1, 18, 0), body: 'Can you send me the floor plan for 88 Birch Ct?' },
      { in: 'priya', from: me, at: at(1, 18, 12), body: 'Uploading it tonight.', read: true },
      { in: 'priya', from: PRIYA, at: at(0, 9, 1), body: 'Got it, thanks! One more: the 3D tour link?' },
      { in: 'priya', from: PRIYA, at: at(0, 9, 2), body: 'Never mind, found it: https://listings.example.com/88-birch-ct' },

      { in: 'marcus', from: MARCUS, at: at(0, 10, 30), body: 'Are you free for a second-shooter job on Saturday?' },

      { in: 'office', from: PRIYA, at: at(0, 8, 0), body: 'Budget review moved to Friday.' },
      { in: 'management', from: MARCUS, at: at(0, 8, 5), body: 'Van insurance renews next month.' },
    ],
  };
}
