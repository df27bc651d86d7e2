// PLACEHOLDER company data. The form of every row, the sub-categories, the roles
// (roles.ts) and the tier labels are the program's; the names beyond the roles,
// the details and every price are made-up sample values until the company's
// own price list is put here.
import type { PriceRow, PriceTier } from './types';
import { PRICE_ROLES as R } from './roles';

// The price sheet says so while these sample rows are in place.
export const PRICE_LIST_IS_PLACEHOLDER = true;

const SIZES = ['0-1999 sqft', '2000-2999', '3000-3999', '4000-4999', '5000-5999', '6000-7999', '8000-9999', '10k+'];
const bySize = (...prices: number[]): PriceTier[] => SIZES.map((label, i) => ({ label, price: `$${prices[i]}` }));
const mlsPort = (mls: number, port: number): PriceTier[] => [
  { label: 'MLS', price: `$${mls}` },
  { label: 'PORT', price: `$${port}` },
];
const videoClasses = (mls: number, bcd: number, cr: number, amf: number): PriceTier[] => [
  { label: 'MLS', price: `$${mls}` },
  { label: 'BCD', price: `$${bcd}` },
  { label: 'CR', price: `$${cr}` },
  { label: 'AMF', price: `$${amf}` },
];
const byImages = (...tiers: [string, number][]): PriceTier[] => tiers.map(([label, p]) => ({ label, price: `$${p}` }));

const photo = (subCategory: string, row: Omit<PriceRow, 'category' | 'subCategory'>): PriceRow => ({
  category: 'Photography',
  subCategory,
  ...row,
});
const aerialVideo = (subCategory: string, row: Omit<PriceRow, 'category' | 'subCategory'>): PriceRow => ({
  category: 'Aerial & Video',
  subCategory,
  ...row,
});
const virtual = (subCategory: string, row: Omit<PriceRow, 'category' | 'subCategory'>): PriceRow => ({
  category: 'Virtual/3D',
  subCategory,
  ...row,
});
const addOn = (subCategory: string, row: Omit<PriceRow, 'category' | 'subCategory'>): PriceRow => ({
  category: 'Add-ons',
  subCategory,
  ...row,
});
const mls = R.mlsPhotoPackages;
const port = R.portfolioPhotoPackages;
const portTiers = byImages(['10 img', 300], ['15-20 img', 400], ['25-30 img', 550], ['40-50 img', 800]);

export const PRICE_ROWS: readonly PriceRow[] = [
  // Photography
  photo('MLS Photos', { name: mls[15], details: 'Interior and exterior, edited.', tiers: bySize(139, 159, 179, 199, 229, 259, 289, 329) }),
  photo('MLS Photos', { name: mls[25], details: 'Interior and exterior, edited.', isCommon: true, tiers: bySize(169, 189, 209, 229, 259, 289, 319, 359) }),
  photo('MLS Photos', { name: mls[36], details: 'Interior and exterior, edited.', isCommon: true, tiers: bySize(199, 219, 239, 259, 289, 319, 349, 389) }),
  photo('MLS Photos', { name: mls[50], details: 'Interior and exterior, edited.', tiers: bySize(239, 259, 279, 299, 329, 359, 389, 429) }),
  photo('Port Photos', { name: port.BCD, details: 'Builders and designers. $20 for each image above the tier.', tiers: portTiers }),
  photo('Port Photos', { name: port.CR, details: 'Commercial and retail. $20 for each image above the tier.', tiers: portTiers }),
  photo('Port Photos', { name: port.AMF, details: 'Apartments and multi-family. $20 for each image above the tier.', tiers: portTiers }),
  photo('Airbnb/Lease', { name: R.airbnbLease, details: 'Up to 30 images for rental listings.', price: '$225' }),
  photo('Misc Photos', { name: R.exteriorOnly, details: 'Up to 8 exterior images.', price: '$95' }),
  photo('Misc Photos', { name: R.mini, details: 'Up to 10 images.', price: '$115' }),
  photo('Misc Photos', { name: R.reshoot, details: 'Within 14 days of the first shoot.', price: '$75' }),
  photo('Misc Photos', { name: 'Community Amenities', details: 'Pool, clubhouse and grounds.', price: '$150' }),
  photo('Misc Photos', { name: 'Agent Headshot', details: 'On site, during a booked shoot.', price: '$50' }),
  // Aerial & Video
  aerialVideo('Aerial', { name: R.miniAerial, details: '$15 for each extra image (MLS).', isCommon: true, tiers: mlsPort(79, 119) }),
  aerialVideo('Aerial', { name: R.standardAerial, details: '$10 for each extra image (MLS).', isCommon: true, tiers: mlsPort(129, 179) }),
  aerialVideo('Aerial', { name: R.miniAerialWithVideo, tiers: mlsPort(179, 239) }),
  aerialVideo('Aerial', { name: R.standardAerialWithVideo, tiers: mlsPort(229, 299) }),
  aerialVideo('Aerial', { name: R.curbAppealVideo, details: 'About 30 seconds.', tiers: mlsPort(119, 159) }),
  aerialVideo('Aerial', { name: 'Aerial Lot Lines', details: 'Drawn on two aerial images.', tiers: mlsPort(35, 45) }),
  aerialVideo('Aerial', { name: 'Aerial Neighborhood Tour', details: 'Up to 60 seconds around the area.', tiers: mlsPort(149, 199) }),
  aerialVideo('Aerial', { name: 'Extra Aerial Image', tiers: mlsPort(10, 20) }),
  aerialVideo('Video', { name: R.fullHdVideo, details: '2-minute walkthrough with music.', isCommon: true, tiers: videoClasses(299, 399, 449, 499) }),
  aerialVideo('Video', { name: R.shortReels, details: 'Three vertical reels of 15-30 seconds.', tiers: videoClasses(199, 259, 289, 319) }),
  aerialVideo('Video', { name: 'Agent Intro Clip', details: 'Up to 30 seconds on camera.', tiers: videoClasses(99, 129, 149, 159) }),
  aerialVideo('Video', { name: 'Cinematic Video', details: '3 to 4 minutes, stabilised.', tiers: videoClasses(549, 699, 749, 799) }),
  aerialVideo('Video', { name: 'Video Extra Minute', price: '$75' }),
  aerialVideo('Video', { name: 'Voice-over', details: 'Recorded narration.', price: '$60' }),
  aerialVideo('Video', { name: 'Raw Footage', details: 'All clips, unedited.', price: '$40' }),
  aerialVideo('Video', { name: 'Captions', price: '$25' }),
  aerialVideo('Video', { name: 'Video Revision', details: 'One round after delivery.', price: 'Free' }),
  // Virtual/3D
  virtual('Floor Plan', { name: R.floorPlans.mls2d, isCommon: true, tiers: bySize(59, 69, 79, 89, 99, 119, 139, 159) }),
  virtual('Floor Plan', { name: R.floorPlans.mls3d, tiers: bySize(89, 99, 109, 119, 139, 159, 179, 199) }),
  virtual('Floor Plan', { name: R.floorPlans.portfolio2d, tiers: bySize(79, 89, 99, 109, 129, 149, 169, 189) }),
  virtual('Floor Plan', { name: R.floorPlans.portfolio3d, tiers: bySize(109, 119, 129, 139, 159, 179, 199, 229) }),
  virtual('Floor Plan', { name: 'Site Plan', details: 'Lot outline with the buildings.', price: '$49' }),
  virtual('Matterport', { name: R.tours.mlsStandard, details: 'Hosted for 6 months.', isCommon: true, tiers: bySize(149, 169, 189, 209, 239, 269, 299, 339) }),
  virtual('Matterport', { name: R.tours.mlsPremium, details: 'Hosted for 12 months, branded.', tiers: bySize(199, 219, 239, 259, 289, 319, 349, 389) }),
  virtual('Matterport', { name: R.tours.portfolioStandard, tiers: bySize(179, 199, 219, 239, 269, 299, 329, 369) }),
  virtual('Matterport', { name: R.tours.portfolioPremium, tiers: bySize(229, 249, 269, 289, 319, 349, 379, 419) }),
  virtual('Matterport', { name: 'Tour Hosting Renewal', details: 'Six more months.', price: '$49' }),
  virtual('Matterport', { name: 'Tour Tags', details: 'Up to 10 tags.', price: '$35' }),
  virtual('Matterport', { name: 'Tour Unbranding', price: '$25' }),
  virtual('Matterport', { name: 'Tour Schematic Plan', price: '$45' }),
  virtual('Zillow 360', { name: 'Zillow 3D Home Tour', details: 'With an interactive floor plan.', tiers: bySize(99, 119, 139, 159, 179, 199, 219, 249) }),
  virtual('Panorama', { name: 'Interior Panorama', price: '$20' }),
  virtual('Panorama', { name: 'Exterior Panorama', price: '$25' }),
  virtual('Panorama', { name: 'Aerial Panorama', price: '$45' }),
  virtual('Panorama', { name: 'Panorama Pack (3)', price: '$55' }),
  virtual('Panorama', { name: 'Panorama Pack (5)', price: '$85' }),
  virtual('Panorama', { name: 'Panorama Pack (10)', price: '$150' }),
  virtual('Panorama', { name: 'Panorama Tour Page', details: 'The panoramas joined on one page.', price: '$35' }),
  virtual('Panorama', { name: 'Panorama Hotspots', price: '$15' }),
  // Add-ons
  addOn('Edits & Enhancements', { name: R.edits.greenGrass, isCommon: true, price: '$15' }),
  addOn('Edits & Enhancements', { name: R.edits.blueSky, isCommon: true, price: '$10' }),
  addOn('Edits & Enhancements', { name: R.edits.aerialGreenGrass, price: '$20' }),
  addOn('Edits & Enhancements', { name: R.edits.digitalTwilight, details: 'Per image.', isCommon: true, price: '$29' }),
  addOn('Edits & Enhancements', { name: R.edits.colourEnhancement, details: 'Per image.', price: '$12' }),
  addOn('Edits & Enhancements', { name: R.edits.virtualStaging, details: 'Per room.', price: '$35' }),
  addOn('Edits & Enhancements', { name: R.otherEdits.objectRemoval, details: 'Per image.', price: '$8' }),
  addOn('Edits & Enhancements', { name: R.otherEdits.fireInFireplace, price: '$5' }),
  addOn('Edits & Enhancements', { name: R.otherEdits.tvScreen, price: '$5' }),
  addOn('Edits & Enhancements', { name: R.otherEdits.lawnLines, price: '$10' }),
  addOn('Edits & Enhancements', { name: R.otherEdits.poolWater, price: '$10' }),
  addOn('Edits & Enhancements', { name: R.measurements, details: 'Room sizes on the floor plan.', price: '$0.05/sqft' }),
  addOn('Marketing & Media', { name: R.excludedMarketing.videoSiteUpload, price: '$15' }),
  addOn('Marketing & Media', { name: R.excludedMarketing.socialTeaser, details: '15 seconds, square.', price: '$45' }),
  addOn('Marketing & Media', { name: R.excludedMarketing.verticalReel, price: '$65' }),
  addOn('Marketing & Media', { name: R.excludedMarketing.keepsakeAlbum, details: 'Printed, 20 pages.', price: '$89' }),
  addOn('Marketing & Media', { name: 'Property Website', details: 'With portfolio listings.', price: '$39' }),
  addOn('Marketing & Media', { name: 'Print Flyers', details: 'With portfolio listings, 50 copies.', price: '$59' }),
  addOn('Marketing & Media', { name: 'Listing Brochure', details: 'With portfolio listings.', price: '$79' }),
  addOn('Scheduling & Fees', { name: 'Trip Charge Zone 2', details: 'See the trip-charge map.', price: '$25' }),
  addOn('Scheduling & Fees', { name: 'Trip Charge Zone 3', details: 'See the trip-charge map.', price: '$45' }),
  addOn('Scheduling & Fees', { name: 'Weekend Shoot', price: '$29' }),
  addOn('Scheduling & Fees', { name: 'Holiday Shoot', price: '$59' }),
  addOn('Scheduling & Fees', { name: 'Late Cancellation', details: 'Less than 24 hours before.', price: '$25' }),
  addOn('Scheduling & Fees', { name: 'Rescheduling', details: 'More than 24 hours before.', price: 'Free' }),
  addOn('Scheduling & Fees', { name: 'Oversize Property', details: 'Above 10,000 sqft, on top of the package.', price: '$0.35/sqft' }),
  addOn('Scheduling & Fees', { name: 'Key Pickup', price: '$20' }),
  addOn('Time & Processing', { name: 'Extra Hour On Site', price: '$75' }),
  addOn('Time & Processing', { name: R.processing, details: 'Delivered the same evening.', price: '$49' }),
  addOn('Time & Processing', { name: 'Waiting Time', details: 'Per 15 minutes after the first 15.', price: '$15' }),
];
