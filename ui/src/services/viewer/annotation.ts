// Writing an annotated picture beside its exposure, and the stroke colour kept
// between drawings.
import { fs } from '../native';
import { pageStorage } from '../folders/paths';

export const COLOR_KEY = 'sorter_draw_color';
export const DEFAULT_COLOR = '#ff0000';

export function drawColor(storage: Pick<Storage, 'getItem'> = pageStorage() as Storage): string {
  const v = storage.getItem(COLOR_KEY);
  return v && /^#[0-9a-f]{6}$/i.test(v) ? v : DEFAULT_COLOR;
}
export function setDrawColor(color: string, storage: Pick<Storage, 'setItem'> = pageStorage() as Storage) {
  storage.setItem(COLOR_KEY, color);
}

// An existing file of that name is replaced.
export async function writeAnnotated(target: string, jpeg: Blob): Promise<string> {
  await fs.writeFile(target, new Uint8Array(await jpeg.arrayBuffer()));
  return target;
}
