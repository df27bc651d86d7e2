import { expect, it } from 'vitest';
import { badgeText } from './badgeText';

it('badges: nothing at 0, 99+ above 99', () => {
  expect([0, 1, 99, 100, -3].map(badgeText)).toEqual([null, '1', '99', '99+', null]);
});
