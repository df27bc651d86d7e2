// Addresses of the outside services, settings of the installation that the
// shell writes into the entry document.
const defaults = {
  makerServer: 'https://server.kestrelbay.app',
  googleTokenUri: 'https://oauth2.googleapis.com/token',
  // The company's guest galleries, "{base}/{address slug}".
  galleryBase: 'https://tallowmere.com/dashboard/guest',
  // The back office's gallery search; "{company}" takes the company name.
  companyGallerySearch: 'https://tallowmere.com/dashboard/galleries?search={company}',
  // The company's upload server, the host a connection without one goes to.
  uploadHost: 'ftp.tallowmere.com',
};

export type ServiceAddresses = typeof defaults;

function meta(name: string): string | null {
  if (typeof document === 'undefined') return null;
  const value = document.querySelector(`meta[name="${name}"]`)?.getAttribute('content') ?? '';
  // An unfilled placeholder (the page outside the shell) counts as absent.
  return value && !value.startsWith('__') ? value : null;
}

let current: ServiceAddresses | null = null;

export function services(): ServiceAddresses {
  current ??= {
    makerServer: (meta('kestrelbay-maker-server') ?? defaults.makerServer).replace(/\/+$/, ''),
    googleTokenUri: meta('kestrelbay-google-token-uri') ?? defaults.googleTokenUri,
    galleryBase: (meta('kestrelbay-gallery-base') ?? defaults.galleryBase).replace(/\/+$/, ''),
    companyGallerySearch: meta('kestrelbay-company-gallery-search') ?? defaults.companyGallerySearch,
    uploadHost: meta('kestrelbay-upload-host') ?? defaults.uploadHost,
  };
  return current;
}

// Tests point the page elsewhere.
export function setServices(next: Partial<ServiceAddresses>) {
  current = { ...services(), ...next };
}

// The live socket lives on the server's host: https → wss, http → ws.
export function liveSocketUrl(base = services().makerServer): string {
  return base.replace(/^http(s?):\/\//, (_, s) => `ws${s}://`) + '/live';
}
