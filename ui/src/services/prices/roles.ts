// Names of the rows the program gives a role. The rows carry these names and
// every lookup uses them, so a renamed row cannot fall out of the statistics.
// PLACEHOLDER company data: the names follow the forms the program relies on
// ("{n} Images", "... (BCD)"); the company's own list replaces them.

export const PRICE_ROLES = {
  // MLS photo packages by the number of delivered images, priced by house size.
  mlsPhotoPackages: { 15: '15 Images', 25: '25 Images', 36: '36 Images', 50: '50 Images' } as Readonly<Record<number, string>>,
  // Portfolio photo packages by listing class, priced by image count.
  portfolioPhotoPackages: {
    BCD: 'Portfolio Photos (BCD)',
    CR: 'Portfolio Photos (CR)',
    AMF: 'Portfolio Photos (AMF)',
  },
  airbnbLease: 'Airbnb/Lease Package',
  exteriorOnly: 'Exterior Only',
  mini: 'Mini Shoot',
  reshoot: 'Reshoot',
  // Aerials, tiered "MLS" and "PORT".
  miniAerial: 'Mini Aerial (2 Images)',
  standardAerial: 'Standard Aerial (5 Images)',
  miniAerialWithVideo: 'Mini Aerial + Curb Appeal Video',
  standardAerialWithVideo: 'Standard Aerial + Curb Appeal Video',
  curbAppealVideo: 'Curb Appeal Aerial Video',
  // Videos, tiered "MLS", "BCD", "CR", "AMF".
  fullHdVideo: 'Full HD Video',
  shortReels: 'ZuvoReels (3 Reels)',
  // Floor plans and 3D tours, priced by house size.
  floorPlans: {
    mls2d: 'MLS 2D Floor Plan',
    mls3d: 'MLS 3D Floor Plan',
    portfolio2d: 'Portfolio 2D Floor Plan',
    portfolio3d: 'Portfolio 3D Floor Plan',
  },
  tours: {
    mlsStandard: 'MLS Standard 3D Tour',
    mlsPremium: 'MLS Premium 3D Tour',
    portfolioStandard: 'Portfolio Standard 3D Tour',
    portfolioPremium: 'Portfolio Premium 3D Tour',
  },
  edits: {
    greenGrass: 'Green Grass',
    blueSky: 'Blue Sky',
    aerialGreenGrass: 'Aerial Green Grass',
    digitalTwilight: 'Digital Twilight',
    colourEnhancement: 'Color Enhancement',
    virtualStaging: 'Virtual Staging',
  },
  // Rows that are no role's but whose names the excluded set below needs.
  otherEdits: {
    objectRemoval: 'Object Removal',
    fireInFireplace: 'Fire in Fireplace',
    tvScreen: 'TV Screen Replacement',
    lawnLines: 'Lawn Lines',
    poolWater: 'Pool Water Clean-up',
  },
  measurements: 'Room Measurements',
  excludedMarketing: {
    videoSiteUpload: 'Video Site Upload',
    socialTeaser: 'Social Media Teaser',
    verticalReel: 'Vertical Reel',
    keepsakeAlbum: 'Keepsake Photo Album',
  },
  processing: 'Rush Processing',
} as const;

export function mlsPhotoPackageName(images: number): string | undefined {
  return PRICE_ROLES.mlsPhotoPackages[images];
}

// Rows whose price counts in the company's revenue but not in the part the
// photographer's pay rate applies to: every edit but the measurements, four
// marketing rows and the processing row.
export const EXCLUDED_FROM_INCOME_BASE: readonly string[] = [
  ...Object.values(PRICE_ROLES.edits),
  ...Object.values(PRICE_ROLES.otherEdits),
  ...Object.values(PRICE_ROLES.excludedMarketing),
  PRICE_ROLES.processing,
];
