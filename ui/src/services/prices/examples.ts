// Examples of the company's edit services, shown by the Service Examples window.
// PLACEHOLDER company data: the pictures are labelled sample images.
import aerialGrassAfter from './pictures/aerial-green-grass-after.jpg';
import aerialGrassBefore from './pictures/aerial-green-grass-before.jpg';
import blueSkyAfter from './pictures/blue-sky-after.jpg';
import blueSkyBefore from './pictures/blue-sky-before.jpg';
import colourEnhanced from './pictures/colour-enhanced.jpg';
import floorPlan2d from './pictures/floor-plan-2d.jpg';
import floorPlan3d from './pictures/floor-plan-3d.jpg';
import grassAfter from './pictures/green-grass-after.jpg';
import grassBefore from './pictures/green-grass-before.jpg';
import stagingAfter from './pictures/staging-after.jpg';
import stagingBefore from './pictures/staging-before.jpg';
import twilight from './pictures/twilight.jpg';
import twilightAfter from './pictures/twilight-after.jpg';
import twilightBefore from './pictures/twilight-before.jpg';

export type ServiceExample =
  | { name: string; kind: 'photo'; image: string }
  | { name: string; kind: 'beforeAfter'; beforeImage: string; afterImage: string };

export const SERVICE_EXAMPLES: readonly ServiceExample[] = [
  { name: '2D Floor Plan', kind: 'photo', image: floorPlan2d },
  { name: '3D Floor Plan', kind: 'photo', image: floorPlan3d },
  { name: 'Twilight', kind: 'photo', image: twilight },
  { name: 'Color Enhancement', kind: 'photo', image: colourEnhanced },
  { name: 'Aerial Green Grass', kind: 'beforeAfter', beforeImage: aerialGrassBefore, afterImage: aerialGrassAfter },
  { name: 'Green Grass', kind: 'beforeAfter', beforeImage: grassBefore, afterImage: grassAfter },
  { name: 'Blue Skies', kind: 'beforeAfter', beforeImage: blueSkyBefore, afterImage: blueSkyAfter },
  { name: 'Digital Twilight', kind: 'beforeAfter', beforeImage: twilightBefore, afterImage: twilightAfter },
  { name: 'Virtual Staging', kind: 'beforeAfter', beforeImage: stagingBefore, afterImage: stagingAfter },
];
