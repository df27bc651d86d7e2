import { describe, expect, it } from 'vitest';
import { parseDescription, splitPhoneNumbers } from './description';
import { BOOKING } from './fixtures';

describe('parseDescription', () => {
  it('reads every labelled part of a booking', () => {
    expect(parseDescription(BOOKING)).toEqual({
      instructions: 'Lockbox on the side door, code 1234. Call 555-201-3344 on arrival.',
      clientSpecific: 'Shoot the pool first please',
      services: 'Full Shoot: 25, Aerial Photos: 5, Video 10',
      phone: '(555) 201-3344',
      sqFt: '2,400',
      scheduler: 'Jane Doe',
      qer: 'q-77',
      req: null,
      company: 'Acme & Sons Realty',
    });
  });

  it.each([
    ['no description', '', {}],
    ['instructions without a property label', 'Appointment Instructions: come early', { instructions: null }],
    ['blank instructions', 'Appointment Instructions:   <br>Property: x<br>Services: y%', { instructions: null }],
    ['labels in any case', 'appointment instructions: ring<br>PROPERTY: x<br>SERVICES: Photos%', { instructions: 'ring', services: 'Photos' }],
    ['a scheduler of none in any case', 'Property: x<br>Scheduler: NONE<br>Services: a%', { scheduler: null }],
    ['a scheduler outside the property part', 'Scheduler: Bob<br>Property: x<br>Services: a%', { scheduler: null }],
    ['a property part without an end', 'Property: x<br>Scheduler: Bob', { scheduler: null }],
    ['a client profile running to the end', 'Client Profile: Company: Lakeside<br>', { company: 'Lakeside' }],
    ['a client profile ended by underscores', 'Client Profile: <br>_____<br>Company: Later', { company: null }],
    ['line breaks with slash and spaces', 'Phone:< br / >555-201-3344<br/>Sq Ft: 900', { phone: '555-201-3344', sqFt: '900' }],
  ])('%s', (_name, text, want) => {
    expect(parseDescription(text)).toMatchObject(want);
  });

  it('gives null everywhere for an empty description', () => {
    expect(Object.values(parseDescription(null)).every((v) => v === null)).toBe(true);
  });
});

describe('telephone numbers in text', () => {
  it.each([
    ['Call 555-201-3344 now', ['tel:5552013344']],
    ['+1 (555) 201.3344 or 1-212-555-0100', ['tel:15552013344', 'tel:12125550100']],
    ['code 1234, lot 123-4567', []],
    ['area code starting with 1: 155-201-3344', []],
  ])('%s', (text, tels) => {
    const pieces = splitPhoneNumbers(text);
    expect(pieces.map((p) => p.text).join('')).toBe(text);
    expect(pieces.filter((p) => p.tel).map((p) => p.tel)).toEqual(tels);
  });
});
