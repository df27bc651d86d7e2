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
