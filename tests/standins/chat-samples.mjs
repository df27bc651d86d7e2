// Sample team chat for the stand-in server: teammates, channels, direct
// conversations and a few days of messages, laid out relative to now so the
// Sync tab of a local run has unread rows, a mention, a thread, reactions,
// files and link previews.
import { duskPicture, onePagePdf } from './pictures.mjs';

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
