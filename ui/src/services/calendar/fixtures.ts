// A booking description shaped like the company's, for tests.
export const BOOKING =
  'Appointment Instructions: Lockbox on the side door, code 1234. Call 555-201-3344 on arrival.<br>' +
  'Property: 12 Main St<br>Sq Ft: 2,400<br>Scheduler: Jane Doe<br>' +
  'Services: Full Shoot: 25, Aerial Photos: 5, Video 10%<br>' +
  'Phone:<br> (555) 201-3344<br>' +
  'Client Profile:<br>Company: Acme &amp; Sons Realty<br>QER: q-77<br>REQ: None<br>' +
  'Client Specific Instructions: Shoot the pool first&nbsp;please --- end<br>' +
  '#####<br>' +
  '<b>PHOTOG ONLY</b><br><br>Images shot: <br><br>Total raw files: <br><br>Reviewed on site: <br><br>' +
  'Completion time: <br><br>FO notes: <br><br>Processing instructions: <b>*ProcReq </b><br>*' +
  '<br>_____<br><b>PROCESSING ONLY</b><br>internal';

export function withBlock(block: string): string {
  return BOOKING.replace(/<b>PHOTOG ONLY<\/b>[\s\S]*?(?=<br>_____)/, block);
}

// Notes as a photographer types them that carry the words and marks the
// block's readers take as its syntax: every label (in the cases and spacings
// the reader knows), the block's heading and end marks, the processing marker,
// and lines.
export const TYPED_NOTES = [
  'Images shot: 30 with flash',
  'Amenities: pool and gym',
  'Aerial Images: from the street',
  'Video Clips: one walk-through',
  'Total raw files: keep them all',
  'Reviewed on site: with the agent',
  'Completion time: 2:05 PM',
  'FO notes: ask the office',
  'Kitchen: remove dish rack',
  'Living Room: hide TV',
  'Dining Room: clear the table',
  'Master Bedroom: make the bed',
  'Main Bedroom: make the bed',
  'Master Bathroom: hide towels',
  'Main Bathroom: hide towels',
  'Other Bedrooms: skip',
  'Utility Room: skip',
  'Processing instructions: twilight',
  'kitchen:lower case, no space',
  'Living Room : a space before the colon',
  'Home Measurement: none',
  'washer ::appupd:: dryer',
  'PHOTOG ONLY means us',
  'not PROCESSING ONLY',
  '*ProcReq* starred *twice*',
  'sign the ______ line',
  'Sky swap\nRemove car from drive',
  'Kitchen: remove dish rack\nLiving Room: hide TV\n\nthird line',
];
