// Stand-ins for the shoot-address look-ups the back end makes, on 127.0.0.1,
// in the real services' shapes:
// - the census geocoder ("/geocoder/geographies/onelineaddress") and the survey's
//   data API ("/data/2024/acs/acs5", the tract's median home value);
// - the company's guest-gallery site ("/dashboard/guest/{slug}[-n]" pages with
//   their og: tags and galleryId, and preview images whose Last-Modified is the
//   delivery date), and the back office's gallery search page.
// `places` maps an address to { tier, galleries } where tier is "green",
// "yellow", "red", "unknown" or "fail" (the geocoder answers 503) and galleries
// lists { id, title, delivered } newest last (suffix 1 first).
import { createServer } from 'node:http';

const MEDIAN = { green: '420000', yellow: '210000', red: '90000' };

export function slugOf(address) {
  return address
    .toLowerCase()
    .replace(/'/g, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

function geocoderAnswer(address, place) {
  if (!place || place.tier === 'unknown') return { result: { input: { address: { address } }, addressMatches: [] } };
  // The tract code names the place, so the data request can be answered from it.
  const tract = place.tract;
  return {
    result: {
      input: { address: { address } },
      addressMatches: [
        {
          matchedAddress: address.toUpperCase(),
          coordinates: { x: -89.65, y: 39.78 },
          addressComponents: { city: 'SPRINGFIELD', state: 'IL', zip: '62701' },
          geographies: {
            States: [{ NAME: 'Illinois', STUSAB: 'IL', GEOID: '17' }],
            Counties: [{ NAME: 'Sangamon County', STATE: '17', COUNTY: '167' }],
            'Census Tracts': [{ NAME: `Census Tract ${tract}`, TRACT: tract, GEOID: `17167${tract}` }],
          },
        },
      ],
    },
  };
}

function galleryPage(origin, g, address) {
  const title = g.title ?? address;
  const image = `${origin}/img/${g.id}.jpg`;
  return (
    '<!doctype html><html><head>' +
    `<meta property="og:title" content="${title} | Tallowmere" />` +
    `<meta property="og:image" content="${image}" />` +
    `</head><body><h1>${title}</h1><script id="__NEXT_DATA__">{"props":{"pageProps":{"galleryId":${g.id},"rooms":["Kitchen"]}}}</script></body></html>`
  );
}

// Tiers and earlier galleries of the sample week's addresses.
export function samplePlaces() {
  return {
    '12 Elm St, Springfield, IL': { tier: 'green', galleries: [{ id: 5101, delivered: '2023-04-18' }, { id: 5230, delivered: '2025-06-02' }] },
    '88 Lakeview Dr, Springfield, IL': { tier: 'yellow', galleries: [{ id: 4410, delivered: '2024-01-10' }] },
    '7 Birch Ct, Chatham, IL': { tier: 'red' },
  };
}

export async function startLookups({ places = {} } = {}) {
  const state = { places, requests: [] };
  const tracts = new Map(); // tract code → place
  const pages = new Map(); // "/dashboard/guest/slug[-n]" → { gallery, address }
  const images = new Map(); // "/img/{id}.jpg" → delivered date
  let n = 0;
  for (const [address, place] of Object.entries(places)) {
    place.tract = String(100100 + n++).padStart(6, '0');
    tracts.set(place.tract, place);
    (place.galleries ?? []).forEach((g, i) => {
      const path = `/dashboard/guest/${slugOf(address)}${i === 0 ? '' : `-${i + 1}`}`;
      pages.set(path, { gallery: g, address });
      if (g.delivered) images.set(`/img/${g.id}.jpg`, g.delivered);
    });
  }

  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    state.requests.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams) });
    const send = (status, body, type = 'application/json', headers = {}) => {
      const text = typeof body === 'string' ? body : JSON.stringify(body);
      res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(text), ...headers });
      res.end(req.method === 'HEAD' ? undefined : text);
    };
    if (url.pathname === '/geocoder/geographies/onelineaddress') {
      const address = url.searchParams.get('address') ?? '';
      const place = state.places[address];
      if (place?.tier === 'fail') return send(503, '<html><body>Service Unavailable</body></html>', 'text/html');
      return send(200, geocoderAnswer(address, place));
    }
    if (url.pathname === '/data/2024/acs/acs5') {
      const tract = /^tract:(.*)$/.exec(url.searchParams.get('for') ?? '')?.[1] ?? '';
      const place = tracts.get(tract);
      const median = MEDIAN[place?.tier] ?? '-666666666';
      return send(200, [['B25077_001E', 'state', 'county', 'tract'], [median, '17', '167', tract]], 'application/json;charset=utf-8');
    }
    const page = pages.get(url.pathname);
    if (page) return send(200, galleryPage(`http://127.0.0.1:${port}`, page.gallery, page.address), 'text/html; charset=utf-8');
    if (images.has(url.pathname))
      return send(200, 'jpeg', 'image/jpeg', { 'Last-Modified': new Date(`${images.get(url.pathname)}T15:00:00Z`).toUTCString() });
    if (url.pathname === '/dashboard/galleries') return send(200, '<html><body>Gallery search</body></html>', 'text/html');
    send(404, '<html><body>Not Found</body></html>', 'text/html');
  });
  await new Promise((r, j) => {
    server.once('error', j);
    server.listen(0, '127.0.0.1', r);
  });
  const { port } = server.address();
  const base = `http://127.0.0.1:${port}`;
  return {
    state,
    base,
    // The installation settings that point the look-ups here.
    installSettings() {
      return {
        census_geocoder_base: base,
        census_data_base: base,
        census_api_key: 'stand-in-census-key',
        gallery_base: `${base}/dashboard/guest`,
        company_gallery_search: `${base}/dashboard/galleries?search={company}`,
      };
    },
    close() {
      server.closeAllConnections?.();
      return new Promise((r) => server.close(r));
    },
  };
}
