// Reading 200 booking descriptions of about 20 KB each (the parsed booking, the
// notes state and the image counts), against one plain pass over the same texts
// (tags stripped, references decoded). Not part of the tests: npx vitest bench --run bench/
import { bench, describe } from 'vitest';
import { parseImageCounts } from '../src/services/tracker/rules';
import { parseDescription } from '../src/services/calendar/description';
import { BOOKING } from '../src/services/calendar/fixtures';
import { decodeEntities, stripTags } from '../src/services/calendar/html';
import { notesState } from '../src/services/calendar/notes';

const filler = 'Gate code 4471, park on the street. Seller will leave the lights on.<br>';
const descriptions = Array.from({ length: 200 }, (_, i) => {
  const pad = filler.repeat(Math.ceil(20_000 / filler.length));
  return BOOKING.replace('Client Profile:', `${pad}Listing ${i}<br>Client Profile:`);
});

describe('200 descriptions of 20 KB', () => {
  bench('baseline: strip tags and decode once', () => {
    for (const d of descriptions) decodeEntities(stripTags(d));
  });
  bench('parse + notes state + image counts', () => {
    for (const d of descriptions) {
      parseDescription(d);
      notesState(d, ['Floor Plan'], null);
      parseImageCounts(d);
    }
  });
});
